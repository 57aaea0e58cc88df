// VintrelUpdateHelper: finishes a staged update of the application bundle it ships in.
//   VintrelUpdateHelper --parent-pid <application process id>
// Exit status 0 on success; 64 invalid invocation, 75 the application did not exit, 76 the install
// failed, 77 the relaunch failed, each with one line on standard error.
#include <string>
#include <vector>

#include "core/update/SystemNativeUpdateInstaller.h"
#include "helper/VintrelUpdateHelper.h"

int main(int argc, char** argv) {
    using namespace vintrel;
    return update_helper::run(std::vector<std::string>(argv, argv + argc), [] {
        return makeSystemNativeUpdateInstaller(NativeUpdateInstallerExecutionRole::embeddedHelper);
    });
}
