#include "norvane/platform/ProcessRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

extern char** environ;

namespace nv {

int ExecuteCommand(const std::string& commandLine, const std::string& shell,
                   const std::function<void(pid_t pid)>& beforeWait) {
    const std::string command = Trim(commandLine);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = shell;
    char dashC[] = "-c";
    char* argv[] = {program.data(), dashC, const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw Exception(Format("Can not run cmd file, error %d", error));

    if (beforeWait) beforeWait(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Exception(Format("Can not run cmd file, error %d", errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace nv
