# Precompiled headers for the headers nearly every file of a target includes. nlohmann/json alone
# costs some 4 s of compiler time per file; parsed once per target, a file pays well under one.
set(VOMLAR_COMMON_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <vector> <nlohmann/json.hpp>)

# vomlar_precompile(<target> [extra headers…]): the common headers plus the target's own heavy ones.
function(vomlar_precompile target)
  target_precompile_headers(${target} PRIVATE ${VOMLAR_COMMON_HEADERS} ${ARGN})
endfunction()
