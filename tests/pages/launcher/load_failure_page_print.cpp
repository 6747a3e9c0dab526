// Prints the page a game window shows when its site cannot be loaded, so the page suites can
// check it in Chromium as they check the launcher page.
#include "core/load_failure_page.h"

#include <iostream>

int main()
{
    std::cout << vomlar::load_failure_html("Tanuki Sunset", vomlar::LoadFailure::Refused,
        "https://html.itch.test/html/1756009/WebGL/index.html");
    return 0;
}
