#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

// A full disk for this process's regular files: while it lives, no file may
// grow beyond `bytes` (RLIMIT_FSIZE); a write past it fails with EFBIG ("File
// too large") instead of raising SIGXFSZ. Devices and pipes are not limited.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousSignal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_previous{};
  void (*m_previousSignal)(int) = nullptr;
};

// Standard error caught in a pipe while it lives (gtest's capture writes a
// file, which a FileSizeLimit would stop too). For short texts: the pipe's
// buffer holds them until Take.
class StderrPipe {
 public:
  StderrPipe() {
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    if (pipe2(m_ends, O_CLOEXEC) == 0) dup2(m_ends[1], STDERR_FILENO);
  }
  ~StderrPipe() { Take(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // What was written; standard error is itself again.
  std::string Take() {
    if (m_saved < 0) return m_text;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
    close(m_ends[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(m_ends[0], buffer, sizeof buffer)) > 0;)
      m_text.append(buffer, static_cast<std::size_t>(n));
    close(m_ends[0]);
    return m_text;
  }

 private:
  int m_saved = -1;
  int m_ends[2] = {-1, -1};
  std::string m_text;
};
