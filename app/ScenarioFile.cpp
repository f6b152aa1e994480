#include "app/ScenarioFile.h"

#include <QFile>

std::optional<Scenario> LoadScenario(const QString& file, QString* error) {
  const QString path = file.isEmpty() ? QStringLiteral(":/res/demo-scenario.json") : file;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the scenario %1: %2").arg(path, in.errorString());
    return std::nullopt;
  }
  // Scenarios are small; a larger file is a mistake, not a scenario.
  constexpr qint64 kMaxScenarioBytes = qint64{16} * 1024 * 1024;
  if (in.size() > kMaxScenarioBytes) {
    *error = QStringLiteral("the scenario %1 is larger than 16 MiB").arg(path);
    return std::nullopt;
  }
  std::string parseError;
  auto scenario = Scenario::Parse(in.readAll().toStdString(), &parseError);
  if (!scenario) {
    *error = QStringLiteral("scenario %1: %2").arg(path, QString::fromStdString(parseError));
  }
  return scenario;
}
