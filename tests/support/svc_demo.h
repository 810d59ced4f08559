// A small program under SvcService for the service tests. A test executable
// becomes it when started under the name kSvcDemoName (the tests copy
// themselves into a sandbox under that name), so the service tests need no
// program of their own in the build:
//
//   int main(int argc, char** argv) {
//     if (testenv::IsSvcDemo()) return testenv::SvcDemoMain(argc, argv);
//     ...
//   }
//
// Command line: [VERB] [-svc-name=NAME] [-svc-panic=1] [-svc-exit=N] [WORD...]
//   VERB install, uninstall, start, stop, restart: the SvcService operation;
//        the log lines go to standard output, exit status 0.
//   VERB status: prints "status=<code> error=<text>" and exits 0.
//   anything else: runs under the service manager with the log in
//        <executable's directory>/<NAME>.log; the run function logs
//        "demo run function called", throws "demo failure" with -svc-panic=1,
//        or ends the process with status N with -svc-exit=N; the stop
//        function logs "demo stop function called".
// Every word except the verbs becomes a service argument, like the console.
#pragma once

namespace testenv {

inline constexpr const char* kSvcDemoName = "velmora-svc-demo";
inline constexpr const char* kSvcDemoDefaultName = "svcdemo";

bool IsSvcDemo();
int SvcDemoMain(int argc, char** argv);

}  // namespace testenv
