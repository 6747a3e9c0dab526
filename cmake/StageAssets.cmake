# Script mode: cmake -DCONFIG=… -DSOURCE_DIR=… -DSTAGE_DIR=… -DNODE_MODULES=… -P StageAssets.cmake
#
# Every string of the deployment config becomes a @MARKER@ for text files: top-level keys
# upper-cased with a VOMLAR_ prefix (@VOMLAR_API@, @VOMLAR_SITE@, @VOMLAR_VERSION@), and each
# entry of "hosts" as @HOST_<NAME>@ (@HOST_SANDBOX@ …), of "rpc" as @RPC_<NAME>@ and of
# "explorers" as @EXPLORER_<NAME>@.
file(READ "${CONFIG}" config)

string(JSON version GET "${config}" identity version)
set(VOMLAR_VERSION "${version}")
string(JSON VOMLAR_API GET "${config}" api)
string(JSON VOMLAR_SITE GET "${config}" site)
string(JSON host_count LENGTH "${config}" hosts)
math(EXPR last "${host_count} - 1")
foreach(i RANGE ${last})
  string(JSON name MEMBER "${config}" hosts ${i})
  string(JSON value GET "${config}" hosts ${name})
  string(TOUPPER "HOST_${name}" var)
  set(${var} "${value}")
endforeach()

# Chain endpoints and block explorers of the page: @RPC_<NAME>@ and @EXPLORER_<NAME>@.
foreach(group rpc explorers)
  string(JSON count ERROR_VARIABLE missing LENGTH "${config}" ${group})
  if(missing OR count EQUAL 0)
    continue()
  endif()
  math(EXPR last "${count} - 1")
  string(TOUPPER "${group}" prefix)
  string(REGEX REPLACE "S$" "" prefix "${prefix}")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${config}" ${group} ${i})
    string(JSON value GET "${config}" ${group} ${name})
    string(TOUPPER "${prefix}_${name}" var)
    set(${var} "${value}")
  endforeach()
endforeach()

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/web" "${STAGE_DIR}/scripts")

function(stage_tree from to)
  file(GLOB_RECURSE files RELATIVE "${from}" "${from}/*")
  foreach(rel ${files})
    if(rel MATCHES "^fonts/")
      continue()
    endif()
    if(rel MATCHES "\\.(js|html|css|json|txt|svg)$")
      configure_file("${from}/${rel}" "${to}/${rel}" @ONLY)
    else()
      configure_file("${from}/${rel}" "${to}/${rel}" COPYONLY)
    endif()
  endforeach()
endfunction()

stage_tree("${SOURCE_DIR}/web" "${STAGE_DIR}/web")
stage_tree("${SOURCE_DIR}/src/scripts" "${STAGE_DIR}/scripts")

# The page's scripts reach it as two files, in the order index.html lists them. launcher.js holds
# the first one (app.js: the page globals and everything the library's first screen needs) and is
# the page's only script element; launcher-later.js joins all the others and is asked for after
# the first frame that follows the page's load event. So neither DOMContentLoaded, nor the load
# event (the first screen's pictures and fonts in), nor the frame that shows them waits for the
# views the first screen does not show. That frame is seen by an animation frame callback (which
# also asks the engine for a frame) or a ResizeObserver's first report, whichever comes first, and
# a message posted from it runs once the frame is done. The observer is not a timer, so a page whose
# clock a test holds (animation frames included) still asks. A window that draws no frame (hidden)
# asks after a 200 ms timer. When they have run,
# launcher-later.js marks the document (data-scripts="ready" on its root element) and sends
# "vomlar-scripts-ready" to it: that, not the load event, says the whole page is ready. The parts
# share one scope and each starts with 'use strict' anyway, so joined they run as they would apart.
# Any script added to the list joins launcher-later.js.
file(READ "${STAGE_DIR}/web/index.html" page)
string(REGEX MATCHALL "<script src=\"[a-z]+\\.js\" defer fetchpriority=\"high\"></script>\n" script_tags "${page}")
if(NOT script_tags)
  message(FATAL_ERROR "index.html lists no deferred scripts to join")
endif()
# The catalogues of texts (web/locales/<tag>.json) go in front of i18n.js as one object, and both
# lead launcher.js: the first screen is drawn in the player's language without another request.
file(GLOB locale_files "${STAGE_DIR}/web/locales/*.json")
list(SORT locale_files)
set(locales "")
foreach(locale_file ${locale_files})
  get_filename_component(tag "${locale_file}" NAME_WE)
  file(READ "${locale_file}" catalogue)
  string(JSON catalogue_type ERROR_VARIABLE bad_catalogue TYPE "${catalogue}")
  if(bad_catalogue OR NOT catalogue_type STREQUAL "OBJECT")
    message(FATAL_ERROR "web/locales/${tag}.json is not a JSON object: ${bad_catalogue}")
  endif()
  string(APPEND locales "  \"${tag}\": ${catalogue},\n")
endforeach()
file(READ "${STAGE_DIR}/web/i18n.js" i18n_source)
file(REMOVE "${STAGE_DIR}/web/i18n.js")
set(first_screen "// ---- locales\nconst LOCALES = {\n${locales}};\n// ---- i18n.js\n${i18n_source}\n")
set(later "")
set(placed FALSE)
foreach(tag ${script_tags})
  string(REGEX REPLACE "^<script src=\"([a-z]+\\.js)\".*$" "\\1" name "${tag}")
  file(READ "${STAGE_DIR}/web/${name}" source)
  file(REMOVE "${STAGE_DIR}/web/${name}")
  if(NOT placed)
    set(placed TRUE)
    string(APPEND first_screen "// ---- ${name}\n${source}\n")
    string(REPLACE "${tag}" "<script src=\"launcher.js\" defer fetchpriority=\"high\"></script>\n" page "${page}")
  else()
    string(APPEND later "// ---- ${name}\n${source}\n")
    string(REPLACE "${tag}" "" page "${page}")
  endif()
endforeach()
string(CONCAT ready
  "// ---- the whole page is ready\n"
  "document.documentElement.dataset.scripts = 'ready';\n"
  "document.dispatchEvent(new Event('vomlar-scripts-ready'));\n")
if(later)
  string(APPEND first_screen
    "// ---- the page's other scripts, after the frame that shows the loaded first screen\n"
    "(() => {\n"
    "  let asked = false;\n"
    "  const later = () => {\n"
    "    if (asked) return;\n"
    "    asked = true;\n"
    "    const script = document.createElement('script');\n"
    "    script.src = 'launcher-later.js';\n"
    "    document.head.append(script);\n"
    "  };\n"
    "  const afterNextFrame = () => {\n"
    "    const frameDone = new MessageChannel();\n"
    "    frameDone.port1.onmessage = later;\n"
    "    const frameSeen = () => frameDone.port2.postMessage(null);\n"
    "    const frame = new ResizeObserver(() => { frame.disconnect(); frameSeen(); });\n"
    "    frame.observe(document.documentElement);\n"
    "    requestAnimationFrame(frameSeen);\n"
    "    setTimeout(later, 200);\n"
    "  };\n"
    "  if (document.readyState === 'complete') afterNextFrame();\n"
    "  else window.addEventListener('load', afterNextFrame, { once: true });\n"
    "})();\n")
  file(WRITE "${STAGE_DIR}/web/launcher-later.js" "${later}${ready}")
else()
  string(APPEND first_screen "${ready}")
endif()
file(WRITE "${STAGE_DIR}/web/launcher.js" "${first_screen}")
file(WRITE "${STAGE_DIR}/web/index.html" "${page}")
configure_file("${CONFIG}" "${STAGE_DIR}/config.json" COPYONLY)

# Game window icons, drawn by scripts/make-icons.
file(GLOB icons "${SOURCE_DIR}/src/core/icons/*.png")
file(COPY ${icons} DESTINATION "${STAGE_DIR}/icons")

# Fonts: the WOFF2 files that fonts.css names, copied from the npm font packages.
file(READ "${SOURCE_DIR}/web/fonts.css" fonts_css)
string(REGEX MATCHALL "fonts/[a-z0-9-]+\\.woff2" font_files "${fonts_css}")
list(REMOVE_DUPLICATES font_files)
foreach(font_file ${font_files})
  get_filename_component(font "${font_file}" NAME)
  string(REGEX REPLACE "-latin-.*$" "" family "${font}")
  set(from "${NODE_MODULES}/@fontsource/${family}/files/${font}")
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "fonts.css names ${font}, which @fontsource/${family} does not have (run scripts/setup)")
  endif()
  file(COPY "${from}" DESTINATION "${STAGE_DIR}/web/fonts")
endforeach()
