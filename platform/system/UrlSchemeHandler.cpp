/*
 * Registers a program as the handler of a URL scheme by writing a desktop entry and then having
 * xdg-mime point the scheme at it. installUrlSchemeHandler checks its arguments before touching
 * the disk, and urlSchemeDesktopEntry builds the text. replaceFile puts that text in place in one
 * step. The entry is written first so that it exists by the time xdg-mime is given its name.
 */
#include "platform/system/UrlSchemeHandler.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"

extern char** environ;

namespace varnox::platform {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters are compared as ASCII, whatever the locale. The allowed set also keeps ";" and line
// breaks out of the MimeType line.
bool isScheme(std::string_view scheme) {
  if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
  for (char c : scheme) {
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The bytes are taken as unsigned so that those of UTF-8 text, 0x80 and up, don't count as
// negative and thus below 0x20.
bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// One argument of an Exec line: in double quotes, with the quoting rule's
// escapes, then the string rule's escape of the backslash, and "%" doubled
// so that it is no field code.
std::string execArgument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$') {
      // Puts two backslashes before the character: reading the string leaves \$ of \\$, and
      // unquoting the argument leaves $.
      quoted += "\\\\";
      quoted.push_back(c);
    } else if (c == '\\') {
      // Four backslashes reach the file; the string rule halves them to two and the quoting rule
      // to one.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "\"";
  return quoted;
}

std::error_code writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return sysError(errno);
    }
    // write() may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The temporary file lies in the same folder, so the rename stays within one file system and swaps
// the entry in one step. Flushing comes before it, so that the final name isn't given to content
// still unwritten.
std::error_code replaceFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return sysError(errno);
  if (std::error_code failed = writeAll(file.get(), text)) {
    ::unlink(temporary.c_str());
    return failed;
  }
  if (::fsync(file.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    std::error_code failed = sysError(errno);
    ::unlink(temporary.c_str());
    return failed;
  }
  return {};
}

}  // namespace

std::filesystem::path userApplicationsFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return std::filesystem::path(dataHome) / "applications";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local/share/applications";
}

std::string urlSchemeDesktopEntry(std::string_view scheme, const std::filesystem::path& program) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Varnox\nNoDisplay=true\nTerminal=false\n";
  // The %u stays outside the quotes, where it is a field code: /opt/a b/v becomes "/opt/a b/v" %u.
  text += "Exec=" + execArgument(program.string()) + " %u\n";
  text += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return text;
}

std::error_code installUrlSchemeHandler(std::string_view scheme, const std::filesystem::path& program,
                                        std::string_view entryName, const std::filesystem::path& applicationsFolder) {
  // A line break in the program path would end the Exec line and start another key. A slash in the
  // entry name would lead out of the folder.
  if (!isScheme(scheme) || !program.is_absolute() || hasControlCharacter(program.string()) ||
      entryName.find('/') != std::string_view::npos || !entryName.ends_with(".desktop")) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::error_code made;
  std::filesystem::create_directories(applicationsFolder, made);
  if (made) return made;
  if (std::error_code failed = replaceFile(applicationsFolder / entryName, urlSchemeDesktopEntry(scheme, program))) {
    return failed;
  }
  std::string entry(entryName);
  std::string mimeType = "x-scheme-handler/" + std::string(scheme);
  // The names travel as $1 and $2, not as shell text. A desktop without xdg-mime is no error: the
  // shell exits with 0.
  const char* argv[] = {"/bin/sh",
                        "-c",
                        "command -v xdg-mime >/dev/null 2>&1 || exit 0; "
                        "xdg-mime default \"$1\" \"$2\" </dev/null >/dev/null 2>&1 &",
                        "varnox-register",
                        entry.c_str(),
                        mimeType.c_str(),
                        nullptr};
  pid_t shell = 0;
  // posix_spawn returns its error number instead of setting errno.
  if (int failed = ::posix_spawn(&shell, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ)) {
    return sysError(failed);
  }
  int status = 0;
  // Reaps the shell, which exits without waiting for xdg-mime. Its status isn't examined, so
  // success means that the entry is written and the shell has run.
  while (::waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) return sysError(errno);
  }
  return {};
}

}  // namespace varnox::platform
