// Linked like the program but with the log capture of tests/support: the
// link must fail (app/CMakeLists.txt runs it as a test).
#include "tests/support/common/log_capture.h"

int main()
{
    LogCapture log;
    return log.lines().empty() ? 0 : 1;
}
