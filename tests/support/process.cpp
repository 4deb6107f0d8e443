/*
 * Starts a built program with its three standard streams tied to files in a temporary directory,
 * waits for it, and then reads the files back into the result. A separate check forks a child that
 * gives up root and answers through its exit code.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "files.h"

extern char** environ;

// PCM_BIN_DIR comes from the build as a string.
std::string ProgramPath(const std::string& name) { return std::string(PCM_BIN_DIR) + "/" + name; }

namespace {

std::string ReadText(const std::string& path) {
  const ByteVector bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         const std::string& workdir) {
  TempDir streams;
  const std::string in = streams / "stdin", out = streams / "stdout", err = streams / "stderr";
  // Input and output go through files, not pipes, so the program cannot block on a full pipe while
  // the parent is waiting for it.
  WriteFileBytes(in, ByteVector(input.begin(), input.end()));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The change of directory happens in the child only; the test's own directory stays as it was.
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());

  const std::string path = ProgramPath(program);
  // These pointers borrow from path and args, which must stay unchanged until the spawn; the null
  // pointer ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + path);
  int status = 0;
  waitpid(pid, &status, 0);

  ProgramResult result;
  // A program killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
  result.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadText(out);
  result.err = ReadText(err);
  return result;
}

bool UserMayAccess(uid_t uid, gid_t gid, const std::string& path, int mode) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    // Groups go first, since after giving up the root user id the process may no longer change
    // them. access() checks the real ids, so those must change too. The child leaves by _exit to
    // skip the exit handlers and stream buffers copied from the test.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Failing to take the ids (exit code 2) also gives false, just like a refused access.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
