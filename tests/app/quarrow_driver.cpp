// quarrow-driver: drives the running dialog from a second process, as a person would, and prints
// what it sees (UTF-8, one fact a line). Runs in the same Wine prefix and display as the dialog.
//
//   wait-window MS [FILE_A FILE_B]  wait until the dialog is visible; then at once say whether the
//                                    two files hold the same bytes
//   inspect                          caption, styles, controls, the list's column, focus
//   state                            buttons, row count, status text
//   rows                             every row of the list, top first
//   shown-start ROW                  how much of row ROW (0: top) its column shows before the
//                                    list cuts it with "...": the longest start that fits, by
//                                    the list's own text widths
//   click start|stop                 press a button (BM_CLICK, synchronous)
//   press-start-twice                two start commands queued back to back, as a fast double press
//   focus-list                       a click into the list's empty area
//   threads                          number of threads of the dialog's process
//   wait-threads COUNT MS            wait until the dialog's process has COUNT threads; print it
//   wait-status PREFIX MS            wait until the status text begins with PREFIX; print it
//   wait-status-not PREFIX MS        wait until the status text is non-empty and does not begin
//                                    with PREFIX (a scan under way); print it
//   close closebox|altf4|enter|esc|wmclose MS [STATUS_PREFIX]
//                                    close the dialog (once the status text begins with the prefix,
//                                    if given); print when the window and the process went
//   rect                             the window's screen rectangle: x y width height
//   hold                             join the desktop, say "holding" and stay until ended: Wine
//                                    closes a desktop about a second after its last program
//                                    has gone, and a dialog started in that moment loses its
//                                    window when the closing desktop goes
#include <windows.h>

#include <cstdint>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kCaption[] = L"OrvaneWin32/Kessra专杀工具";
constexpr int kList = 1000, kStatus = 1001, kStart = 1002, kStop = 1003;

void Print(const std::wstring& line) {
  std::wstring text = line + L"\n";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::wstring Hex(DWORD value) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(value));
  return buffer;
}

HWND FindDialog() { return FindWindowW(L"#32770", kCaption); }

std::wstring TextOf(HWND window) {
  // WM_GETTEXT is marshalled across processes by the system.
  // A window going away as it is asked answers with anything; no text of ours is longer than the
  // longest path (once taken as gigabytes, filled in a loop until the system ended the driver).
  constexpr LRESULT kLongestText = 32768;
  LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  if (length < 0 || length > kLongestText) length = kLongestText;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  if (got < 0 || got > length) got = 0;
  text.resize(static_cast<size_t>(got));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Memory inside the dialog's process for the list-view messages that carry pointers.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, pid);
    if (process_ == nullptr) return;
    BOOL wow64 = FALSE;
    IsWow64Process(process_, &wow64);
    if (!wow64 || sizeof(void*) == 4) {
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      return;
    }
    // A 32-bit process takes 32-bit pointers: the memory must lie below 4 GiB, and the system may
    // place a 64-bit caller's allocation anywhere, so ask for low places until one is free.
    for (uintptr_t at = 0x10000000; at < 0x70000000 && address_ == nullptr; at += 0x100000) {
      address_ = VirtualAllocEx(process_, reinterpret_cast<void*>(at), size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBuffer() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t count) {
    return WriteProcessMemory(process_, at(offset), data, count, nullptr) != 0;
  }
  bool Read(size_t offset, void* data, size_t count) {
    return ReadProcessMemory(process_, at(offset), data, count, nullptr) != 0;
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

constexpr size_t kTextRoom = 1024;  // characters

// A 32-bit dialog on 64-bit Windows reads the list-view records in their 32-bit layout, with
// 32-bit pointers; the driver stays 64-bit (a 32-bit one starts slowly where that code is
// emulated) and writes that layout itself.
bool IsWow64Window(HWND window) {
  if (sizeof(void*) == 4) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  BOOL wow64 = FALSE;
  if (process) {
    IsWow64Process(process, &wow64);
    CloseHandle(process);
  }
  return wow64 != FALSE;
}

struct Item32 {  // LVITEMW as a 32-bit process lays it out
  uint32_t mask;
  int32_t iItem, iSubItem;
  uint32_t state, stateMask, pszText;
  int32_t cchTextMax, iImage;
  uint32_t lParam;
  int32_t iIndent, iGroupId;
  uint32_t cColumns, puColumns, piColFmt;
  int32_t iGroup;
};

struct Column32 {  // LVCOLUMNW as a 32-bit process lays it out
  uint32_t mask;
  int32_t fmt, cx;
  uint32_t pszText;
  int32_t cchTextMax, iSubItem, iImage, iOrder, cxMin, cxDefault, cxIdeal;
};

uint32_t Address32(const char* at) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)); }

std::vector<std::wstring> Rows(HWND list) {
  std::vector<std::wstring> rows;
  const bool narrow = IsWow64Window(list);
  const size_t record = narrow ? sizeof(Item32) : sizeof(LVITEMW);
  RemoteBuffer remote(list, record + kTextRoom * sizeof(wchar_t));
  if (!remote.ok()) return rows;
  int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    if (narrow) {
      Item32 item = {};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = Address32(remote.at(record));
      item.cchTextMax = static_cast<int32_t>(kTextRoom);
      remote.Write(0, &item, sizeof item);
    } else {
      LVITEMW item = {};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = reinterpret_cast<wchar_t*>(remote.at(record));
      item.cchTextMax = static_cast<int>(kTextRoom);
      remote.Write(0, &item, sizeof item);
    }
    LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.at(0)));
    std::wstring text(static_cast<size_t>(length), L'\0');
    if (length > 0) remote.Read(record, &text[0], static_cast<size_t>(length) * sizeof(wchar_t));
    rows.push_back(text);
  }
  return rows;
}

// Where a record's text goes: a 32-bit pointer in the 32-bit layout, a native one otherwise.
void PointText(Column32* column, char* at) { column->pszText = Address32(at); }
void PointText(LVCOLUMNW* column, char* at) { column->pszText = reinterpret_cast<wchar_t*>(at); }

// Column 0 read through REMOTE in the layout COLUMN (Column32 for a 32-bit dialog, LVCOLUMNW for
// a 64-bit one); with LVCF_TEXT in MASK its text lands in REMOTE right after the record.
struct ColumnRead {
  bool ok = false;
  int fmt = 0, cx = 0;
};
template <typename Column>
ColumnRead ReadColumn0As(HWND list, RemoteBuffer& remote, UINT mask) {
  Column column = {};
  column.mask = mask;
  if (mask & LVCF_TEXT) {
    PointText(&column, remote.at(sizeof column));
    column.cchTextMax = static_cast<decltype(column.cchTextMax)>(kTextRoom);
  }
  ColumnRead read;
  remote.Write(0, &column, sizeof column);
  if (!SendMessageW(list, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(remote.at(0)))) return read;
  remote.Read(0, &column, sizeof column);
  read.ok = true;
  read.fmt = column.fmt;
  read.cx = column.cx;
  return read;
}
ColumnRead ReadColumn0(HWND list, RemoteBuffer& remote, UINT mask, bool narrow) {
  return narrow ? ReadColumn0As<Column32>(list, remote, mask) : ReadColumn0As<LVCOLUMNW>(list, remote, mask);
}

void ColumnFacts(HWND list) {
  const bool narrow = IsWow64Window(list);
  const size_t record = narrow ? sizeof(Column32) : sizeof(LVCOLUMNW);
  RemoteBuffer remote(list, record + kTextRoom * sizeof(wchar_t));
  if (!remote.ok()) return;
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  Print(L"columns=" + std::to_wstring(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)));
  const ColumnRead column = ReadColumn0(list, remote, LVCF_TEXT | LVCF_FMT | LVCF_WIDTH, narrow);
  if (!column.ok) return;
  wchar_t text[kTextRoom] = {};
  remote.Read(record, text, sizeof text - sizeof(wchar_t));
  Print(L"column0.text=" + std::wstring(text));
  Print(L"column0.width=" + std::to_wstring(column.cx));
  Print(L"column0.format=" + std::to_wstring(column.fmt & LVCFMT_JUSTIFYMASK));
}

// The width in pixels the list draws text in, by its own font (LVM_GETSTRINGWIDTHW).
int TextWidth(HWND list, const std::wstring& text) {
  RemoteBuffer remote(list, (text.size() + 1) * sizeof(wchar_t));
  if (!remote.ok() || !remote.Write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t))) return -1;
  return static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(remote.at(0))));
}

int ColumnWidth(HWND list) {
  const bool narrow = IsWow64Window(list);
  RemoteBuffer remote(list, narrow ? sizeof(Column32) : sizeof(LVCOLUMNW));
  if (!remote.ok()) return -1;
  const ColumnRead column = ReadColumn0(list, remote, LVCF_WIDTH, narrow);
  return column.ok ? column.cx : -1;
}

// A label in a report-view column loses about 6 pixels each side to its margins; a text wider
// than the rest is cut and ends in "...".
std::wstring ShownStart(HWND list, const std::wstring& row) {
  const int room = ColumnWidth(list) - 12;
  if (TextWidth(list, row) <= room) return row;
  const int rest = room - TextWidth(list, L"...");
  size_t length = 0;
  while (length < row.size() && TextWidth(list, row.substr(0, length + 1)) <= rest) ++length;
  return row.substr(0, length);
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

int ThreadCount(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == pid) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

int WaitThreads(HWND dialog, int want, DWORD timeoutMs) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    int count = ThreadCount(ProcessOf(dialog));
    if (count == want) {
      Print(L"threads=" + std::to_wstring(count));
      return 0;
    }
    if (GetTickCount64() - start > timeoutMs) {
      Print(L"timeout threads=" + std::to_wstring(count));
      return 1;
    }
    Sleep(5);
  }
}

bool SameBytes(const wchar_t* a, const wchar_t* b) {
  auto read = [](const wchar_t* path, std::string* out) {
    FILE* in = _wfopen(path, L"rb");
    if (!in) return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) out->append(buffer, got);
    std::fclose(in);
    return true;
  };
  std::string first, second;
  return read(a, &first) && read(b, &second) && first == second;
}

int WaitWindow(DWORD timeoutMs, const wchar_t* fileA, const wchar_t* fileB) {
  ULONGLONG start = GetTickCount64();
  bool seenHidden = false;
  for (;;) {
    HWND dialog = FindDialog();
    if (dialog && IsWindowVisible(dialog)) {
      // Look at the files first: the window has only just appeared.
      if (fileA && fileB) Print(std::wstring(L"same_at_show=") + (SameBytes(fileA, fileB) ? L"1" : L"0"));
      Print(L"visible_after_ms=" + std::to_wstring(GetTickCount64() - start));
      Print(std::wstring(L"seen_hidden=") + (seenHidden ? L"1" : L"0"));
      return 0;
    }
    if (dialog) seenHidden = true;
    if (GetTickCount64() - start > timeoutMs) {
      Print(L"no window");
      return 1;
    }
    Sleep(1);
  }
}

void Inspect(HWND dialog) {
  Print(L"caption=" + TextOf(dialog));
  Print(L"class=" + ClassOf(dialog));
  Print(L"style=" + Hex(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE))));
  Print(L"exstyle=" + Hex(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE))));
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    std::wstring id = std::to_wstring(static_cast<int>(static_cast<short>(GetDlgCtrlID(child))));
    Print(L"control " + id + L" class=" + ClassOf(child) + L" style=" +
          Hex(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE))) + L" exstyle=" +
          Hex(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE))) + L" enabled=" +
          (IsWindowEnabled(child) ? L"1" : L"0") + L" text=" + TextOf(child));
  }
  ColumnFacts(GetDlgItem(dialog, kList));
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus)
    Print(L"focus=" + std::to_wstring(GetDlgCtrlID(info.hwndFocus)));
}

void State(HWND dialog) {
  Print(std::wstring(L"start=") + (IsWindowEnabled(GetDlgItem(dialog, kStart)) ? L"1" : L"0"));
  Print(std::wstring(L"stop=") + (IsWindowEnabled(GetDlgItem(dialog, kStop)) ? L"1" : L"0"));
  Print(L"rows=" + std::to_wstring(SendMessageW(GetDlgItem(dialog, kList), LVM_GETITEMCOUNT, 0, 0)));
  Print(L"status=" + TextOf(GetDlgItem(dialog, kStatus)));
}

int WaitStatus(HWND dialog, const std::wstring& prefix, bool wantPrefix, DWORD timeoutMs) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    std::wstring text = TextOf(GetDlgItem(dialog, kStatus));
    bool hasPrefix = text.compare(0, prefix.size(), prefix) == 0;
    if (wantPrefix ? hasPrefix : (!text.empty() && !hasPrefix)) {
      Print(L"status=" + text);
      Print(L"waited_ms=" + std::to_wstring(GetTickCount64() - start));
      return 0;
    }
    if (GetTickCount64() - start > timeoutMs) {
      Print(L"timeout status=" + text);
      return 1;
    }
    Sleep(5);
  }
}

int Close(HWND dialog, const std::wstring& how, DWORD timeoutMs, const wchar_t* whenStatus) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, ProcessOf(dialog));
  HWND list = GetDlgItem(dialog, kList);
  if (whenStatus != nullptr) {
    // Close the moment the worker has reached this file.
    const std::wstring prefix = whenStatus;
    ULONGLONG since = GetTickCount64();
    while (TextOf(GetDlgItem(dialog, kStatus)).compare(0, prefix.size(), prefix) != 0) {
      if (GetTickCount64() - since > timeoutMs) {
        Print(L"status never reached " + prefix);
        return 1;
      }
      Sleep(1);
    }
  }
  ULONGLONG start = GetTickCount64();
  if (how == L"closebox") {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);  // what the caption's close box sends
  } else if (how == L"altf4") {
    PostMessageW(dialog, WM_SYSKEYDOWN, VK_F4, 0x20000001 | (MapVirtualKeyW(VK_F4, 0) << 16));
  } else if (how == L"enter") {
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0x00000001 | (MapVirtualKeyW(VK_RETURN, 0) << 16));
  } else if (how == L"esc") {
    PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0x00000001 | (MapVirtualKeyW(VK_ESCAPE, 0) << 16));
  } else if (how == L"wmclose") {
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  } else {
    Print(L"unknown close " + how);
    return 2;
  }
  long windowGoneMs = -1;
  for (;;) {
    ULONGLONG spent = GetTickCount64() - start;
    if (windowGoneMs < 0 && !IsWindow(dialog)) windowGoneMs = static_cast<long>(spent);
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      if (windowGoneMs < 0) windowGoneMs = static_cast<long>(spent);
      Print(L"window_gone_ms=" + std::to_wstring(windowGoneMs));
      Print(L"process_end_ms=" + std::to_wstring(spent));
      return 0;
    }
    if (spent > timeoutMs) {
      Print(L"window_gone_ms=" + std::to_wstring(windowGoneMs));
      Print(L"process still running");
      return 1;
    }
    Sleep(2);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring command = argv[1];
  auto arg = [&](int i) -> const wchar_t* { return i < argc ? argv[i] : nullptr; };
  auto number = [&](int i, DWORD fallback) -> DWORD { return arg(i) ? static_cast<DWORD>(_wtol(arg(i))) : fallback; };

  if (command == L"wait-window") return WaitWindow(number(2, 30000), arg(3), arg(4));
  if (command == L"hold") {
    // The desktop window exists from here on, and this thread counts as one of its users.
    if (GetDesktopWindow() == nullptr) return 1;
    Print(L"holding");
    Sleep(INFINITE);
    return 0;
  }

  HWND dialog = FindDialog();
  if (!dialog) {
    Print(L"no window");
    return 1;
  }
  if (command == L"inspect") {
    Inspect(dialog);
  } else if (command == L"state") {
    State(dialog);
  } else if (command == L"rows") {
    for (const std::wstring& row : Rows(GetDlgItem(dialog, kList))) Print(row);
  } else if (command == L"shown-start" && arg(2)) {
    HWND list = GetDlgItem(dialog, kList);
    const std::vector<std::wstring> rows = Rows(list);
    const size_t row = number(2, 0);
    if (row >= rows.size()) {
      Print(L"no row");
      return 1;
    }
    Print(L"shown=" + ShownStart(list, rows[row]));
  } else if (command == L"click" && arg(2)) {
    SendMessageW(GetDlgItem(dialog, std::wstring(arg(2)) == L"stop" ? kStop : kStart), BM_CLICK, 0, 0);
  } else if (command == L"press-start-twice") {
    HWND start = GetDlgItem(dialog, kStart);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kStart, BN_CLICKED), reinterpret_cast<LPARAM>(start));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kStart, BN_CLICKED), reinterpret_cast<LPARAM>(start));
  } else if (command == L"focus-list") {
    HWND list = GetDlgItem(dialog, kList);
    RECT client;
    GetClientRect(list, &client);
    LPARAM at = MAKELPARAM(client.right / 2, client.bottom - 4);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
  } else if (command == L"threads") {
    Print(L"threads=" + std::to_wstring(ThreadCount(ProcessOf(dialog))));
  } else if (command == L"wait-threads" && arg(2)) {
    return WaitThreads(dialog, static_cast<int>(number(2, 0)), number(3, 60000));
  } else if (command == L"wait-status" && arg(2)) {
    return WaitStatus(dialog, arg(2), true, number(3, 60000));
  } else if (command == L"wait-status-not" && arg(2)) {
    return WaitStatus(dialog, arg(2), false, number(3, 60000));
  } else if (command == L"close" && arg(2)) {
    return Close(dialog, arg(2), number(3, 30000), arg(4));
  } else if (command == L"rect") {
    RECT rect;
    GetWindowRect(dialog, &rect);
    Print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
          std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top));
  } else {
    Print(L"unknown command");
    return 2;
  }
  return 0;
}
