#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "qc/check/CheckResult.h"

class CheckPicturesWidget;
class QLabel;
class QTableWidget;
struct CheckPictureData;

// The checklist beside the canvas (a dock on the right of the window): the
// unit, a large PASS / FAIL / IN PROGRESS, every item with its state and
// figure, and how many results wait to be stored or uploaded. It shows; it
// decides nothing (Checklist does).
//
// Thread: the GUI thread.
class ChecklistPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit ChecklistPanel(QWidget* parent = nullptr);

  // No unit: "waiting for a tablet", or what was found and why it could not
  // be opened.
  void ShowNoTablet(const QString& reason = {});
  // The check under way or ended: the unit (R&D code, serial), the items and
  // the verdict.
  void ShowCheck(const CheckResult& check, Verdict verdict);
  // Below the unit: where the search for the next unit stands, while the
  // last unit's check stays shown ("unit gone: waiting for a tablet", a
  // node that cannot be opened); empty hides it.
  void ShowConnection(const QString& text);
  // Results not yet in the station's store, not yet on the fleet's server.
  void ShowWaiting(int64_t toStore, int64_t toUpload, bool serverConfigured);
  // Beside the verdict: whether the ended check's result is durable yet
  // ("saving", "saved", "NOT SAVED"); empty hides it.
  void ShowKept(const QString& text);
  // The latest trouble of the store or the server; empty to clear it.
  void ShowStoreMessage(const QString& message);
  // Under the items: the pictures of the check (app/CheckPictures.h);
  // hidden without a golden model and while no unit is shown.
  void ShowPictures(const CheckPictureData& pictures);

  // What is shown, for tests and the trace.
  QString verdictText() const;
  QString unitText() const;
  QString connectionText() const;
  QString waitingText() const;
  QString keptText() const;
  QString messageText() const;
  int itemCount() const;
  bool picturesShown() const;
  const CheckPictureData& pictures() const;
  QString itemText(int row, int column) const;  // columns: item, state, figure

 private:
  void SetVerdictLook(const QString& text, const char* background);

  QLabel* m_verdict;
  QLabel* m_kept;
  QLabel* m_unit;
  QLabel* m_connection;
  QTableWidget* m_items;
  CheckPicturesWidget* m_pictures;
  QLabel* m_waiting;
  QLabel* m_message;
};
