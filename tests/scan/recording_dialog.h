// A stand-in for the main dialog that records everything the worker does to it, in order, and
// lets a test raise a stop, or make the object or the window vanish, at a chosen moment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detect/markers.h"
#include "scan/scan_dialog.h"
#include "tests/support/temp_dir.h"

struct RecordingDialog final : ScanDialog {
  // One line per call: "object", "window", "status <text>", "row <path>", "count",
  // "start on|off", "stop on|off". Flag values seen at each button call go to flagsAtButtons.
  std::vector<std::string> events;
  std::vector<std::u16string> statusTexts;
  std::vector<std::u16string> rows;  // index 0 is the top row
  std::vector<std::string> flagsAtButtons;
  bool startEnabled = true;
  bool stopEnabled = false;
  bool objectAlive = true;
  bool windowAlive = true;
  int controlCallsWhileGone = 0;
  // Called after each status text is recorded.
  std::function<void(RecordingDialog&, const std::u16string&)> onStatus;
  // Called at each object test, with how many there have been, this one included.
  std::function<void(RecordingDialog&, int)> onObjectTest;
  int objectTests = 0;

  RecordingDialog() {
    InitMarkerMatcher(&m_markerMatcher);
  }
  ~RecordingDialog() { MatcherDestroy(&m_markerMatcher); }

  bool IsObjectAlive() override {
    events.push_back("object");
    if (onObjectTest) onObjectTest(*this, ++objectTests);
    return objectAlive;
  }
  bool IsWindowAlive() override {
    events.push_back("window");
    return windowAlive;
  }
  void SetStatusText(const std::u16string& text) override {
    NoteControlCall();
    events.push_back("status " + Narrow(text));
    statusTexts.push_back(text);
    if (onStatus) onStatus(*this, text);
  }
  void InsertCleanedRow(const std::u16string& path) override {
    NoteControlCall();
    events.push_back("row " + Narrow(path));
    rows.insert(rows.begin(), path);
  }
  int GetCleanedRowCount() override {
    NoteControlCall();
    events.push_back("count");
    return static_cast<int>(rows.size());
  }
  void EnableStartButton(bool enable) override {
    NoteControlCall();
    events.push_back(enable ? "start on" : "start off");
    flagsAtButtons.push_back(Flags());
    startEnabled = enable;
  }
  void EnableStopButton(bool enable) override {
    NoteControlCall();
    events.push_back(enable ? "stop on" : "stop off");
    flagsAtButtons.push_back(Flags());
    stopEnabled = enable;
  }

  // "scanning/stop", e.g. "1/0".
  std::string Flags() const {
    return std::to_string(m_bScanning.load()) + "/" + std::to_string(m_bStopRequested.load());
  }
  // The events that are not checkpoint tests.
  std::vector<std::string> ControlEvents() const {
    std::vector<std::string> out;
    for (const std::string& e : events) {
      if (e != "object" && e != "window") out.push_back(e);
    }
    return out;
  }
  bool ShowedStatus(const std::u16string& text) const {
    for (const std::u16string& s : statusTexts) {
      if (s == text) return true;
    }
    return false;
  }

 private:
  void NoteControlCall() {
    if (!objectAlive || !windowAlive) ++controlCallsWhileGone;
  }
};
