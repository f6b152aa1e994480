#pragma once

#include <QString>
#include <functional>
#include <string>

class ResultRecorder;
class Trace;
class QWidget;

// What the operator is asked when results could not be kept: a seam, so tests
// answer without a person.
class IUnkeptResultsPrompt {
 public:
  virtual ~IUnkeptResultsPrompt() = default;
  // A question with Save and Discard; true: save.
  virtual bool AskToSave(const QString& text) = 0;
  // The folder to save them in; empty when the operator cancelled.
  virtual QString ChooseFolder() = 0;
  // A message with OK.
  virtual void Tell(const QString& text) = 0;
};

// Message boxes and the system's folder dialog; every text to the trace too.
class QtUnkeptResultsPrompt final : public IUnkeptResultsPrompt {
 public:
  QtUnkeptResultsPrompt(QWidget* owner, Trace* trace) : m_owner(owner), m_trace(trace) {}
  bool AskToSave(const QString& text) override;
  QString ChooseFolder() override;
  void Tell(const QString& text) override;

 private:
  QWidget* m_owner;
  Trace* m_trace;
};

// After the recorder has stopped: results that could not be kept anywhere
// (neither the store nor the fallback file took them) are told, in the log,
// the trace (`unkeptResults`) and on standard error, and, with a prompt (a
// person at the station), offered to be saved to a folder of the operator's
// choice until they are saved or the operator discards them. Without a
// prompt (an unattended run) they are only told.
//
// Returns how many are still not kept: the run's exit status says so.
// GUI thread, after the event loop has ended (the window is closed).
std::size_t TellUnkeptResults(ResultRecorder& recorder, const std::string& fallbackPath, IUnkeptResultsPrompt* prompt,
                              Trace* trace, const std::function<void(const std::string&)>& log);
