#include "app/ScenarioFile.h"

#include <QFile>

#include "config/JsonSettings.h"

std::optional<Scenario> LoadScenario(const QString& file, QString* error) {
  std::string text;
  QString name = file;
  if (file.isEmpty()) {
    // The built-in demo, a resource of the program.
    name = QStringLiteral(":/res/demo-scenario.json");
    QFile demo(name);
    if (!demo.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read the scenario %1: %2").arg(name, demo.errorString());
      return std::nullopt;
    }
    text = demo.readAll().toStdString();
  } else {
    std::string why;
    const auto bytes = ReadRegularFile(file.toStdString(), kMaxScenarioFileSize, &why);
    if (!bytes) {
      *error = QStringLiteral("cannot read the scenario %1: %2").arg(file, QString::fromStdString(why));
      return std::nullopt;
    }
    text = *bytes;
  }
  std::string parseError;
  auto scenario = Scenario::Parse(text, &parseError);
  if (!scenario) {
    *error = QStringLiteral("scenario %1: %2").arg(name, QString::fromStdString(parseError));
  }
  return scenario;
}
