// quarrow-scan: the scan worker from a Linux terminal. Each folder given stands for one fixed
// drive; every cleaned file is printed on its own line, then the summary.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <string>

#include "detect/markers.h"
#include "platform/platform.h"
#include "scan/scan.h"

namespace {

// Folder i becomes drive 'A' + i, so 26 folders cover A to Z.
constexpr int kMaxFolders = 26;  // one drive letter each

const char kUsage[] =
    "usage: quarrow-scan FOLDER...\n"
    "Walks each folder as a fixed drive, examines every .exe and .dll file, neutralises the\n"
    "Win32/Kessra infection in place and prints the path of every file found infected, one a\n"
    "line, then the number of files listed. At most 26 folders. Ctrl+C stops after the file in\n"
    "hand. Progress goes to standard error when it is a terminal.\n";

// This ScanDialog drives the terminal. Status text goes to stderr as a single line rewritten in
// place with "\r\033[K", but only when stderr is a terminal. Each cleaned path goes to stdout
// after that line is cleared, so paths never mix with progress.
struct ConsoleDialog final : ScanDialog {
  bool progress = isatty(STDERR_FILENO) != 0;
  bool progressShown = false;
  int rows = 0;
  // lastStatus is kept even without a terminal, so that main can print the summary at the end.
  std::u16string lastStatus;  // after the walk: the summary

  // No window exists here that could close, so both checks always succeed.
  bool IsObjectAlive() override { return true; }
  bool IsWindowAlive() override { return true; }
  void SetStatusText(const std::u16string& text) override {
    lastStatus = text;
    if (!progress) return;
    std::fprintf(stderr, "\r\033[K%s", PosixBytesFromText(text).c_str());
    std::fflush(stderr);
    progressShown = true;
  }
  void InsertCleanedRow(const std::u16string& path) override {
    ClearProgress();
    const std::string bytes = PosixBytesFromText(path);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ++rows;
  }
  int GetCleanedRowCount() override { return rows; }
  void EnableStartButton(bool) override {}
  void EnableStopButton(bool) override {}

  void ClearProgress() {
    if (!progressShown) return;
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
};

// This points at the dialog's stop flag; it is set before the handler is installed.
std::atomic<int32_t>* g_stopRequest = nullptr;

void OnInterrupt(int) {
  // A lock-free atomic store is safe in a signal handler.
  if (g_stopRequest != nullptr) g_stopRequest->store(1, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A leading "--" lets a folder whose name starts with '-' be given. For example, "quarrow-scan
  // -- -x" gives first 2 and one folder.
  int first = (argc >= 2 && std::strcmp(argv[1], "--") == 0) ? 2 : 1;
  int folders = argc - first;
  if (folders < 1 || folders > kMaxFolders) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  PosixClearDrives();
  for (int i = 0; i < folders; ++i) {
    PosixSetDrive(static_cast<char16_t>(u'A' + i), kDriveFixed, argv[first + i]);
  }

  ConsoleDialog dialog;
  InitMarkerMatcher(&dialog.m_markerMatcher);

  g_stopRequest = &dialog.m_bStopRequested;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  // The walk runs on the calling thread. The exit status is 0 after any walk; only a wrong folder
  // count gives 2.
  ScanThreadProc(&dialog);
  dialog.ClearProgress();
  std::printf("%s\n", PosixBytesFromText(dialog.lastStatus).c_str());
  MatcherDestroy(&dialog.m_markerMatcher);
  return 0;
}
