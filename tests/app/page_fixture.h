#pragma once
// A main window on a temporary application folder, with every box answered by script (OK once the
// script runs out), for the tests of the page buttons and the settings page.
#include <string>
#include "tests/app/window_fixture.h"

namespace pagetest {

class PageWindowTest : public apptest::MainWindowTest {
  protected:
    TFMain& Open(const std::string& systemIni, const std::string& tempIni = "[SetInfo]\r\nIsSelfOpen=0\r\n") {
        return OpenForm(systemIni, tempIni);
    }
};

} // namespace pagetest
