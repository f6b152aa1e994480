#include "app/ScenarioFile.h"

#include <QFile>

#include "platform/virtual/SimulationFile.h"

std::optional<Scenario> LoadScenario(const QString& file, double replaySpeed, QString* error) {
  std::string why;
  std::optional<Scenario> scenario;
  if (file.isEmpty()) {
    // The built-in demo, a resource of the program.
    const QString name = QStringLiteral(":/res/demo-scenario.json");
    QFile demo(name);
    if (!demo.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("cannot read the scenario %1: %2").arg(name, demo.errorString());
      return std::nullopt;
    }
    scenario = ParseSimulation(demo.readAll().toStdString(), name.toStdString(), replaySpeed, &why);
  } else {
    // Read bounded, regular files only, without blocking on a FIFO.
    scenario = LoadSimulationFile(file.toStdString(), replaySpeed, &why);
  }
  if (!scenario) *error = QString::fromStdString(why);
  return scenario;
}
