#include "app/ScenarioFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "platform/virtual/SimulationFile.h"

std::optional<Scenario> LoadScenario(const QString& file, std::optional<double> speed, QString* error) {
  const double replaySpeed = speed.value_or(1.0);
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
  if (!scenario) {
    *error = QString::fromStdString(why);
    return std::nullopt;
  }
  // A speed given for a scenario would do nothing: refused, not ignored.
  if (speed && std::none_of(scenario->steps.begin(), scenario->steps.end(),
                            [](const ScenarioStep& step) { return step.kind == ScenarioStep::Kind::Replay; })) {
    *error = QStringLiteral("--replay-speed works only with a HID recording: %1 is a scenario (JSON)")
                 .arg(file.isEmpty() ? QStringLiteral("the built-in demo") : file);
    return std::nullopt;
  }
  return scenario;
}

CheckSource SimulationSource(const QString& file, const Scenario& scenario, const QString& modelOverride) {
  CheckSource source;
  source.kind = scenario.replay ? ResultSourceKind::Replay : ResultSourceKind::Simulated;
  source.identityKnown = scenario.identityRecorded;
  source.modelOverride = modelOverride.toStdString();
  if (!file.isEmpty()) {
    source.file = QFileInfo(file).fileName().toStdString();
    // The file was read and checked a moment ago (a regular file of bounded
    // size); its hash is taken from the same bytes again.
    QFile bytes(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (bytes.open(QIODevice::ReadOnly) && hash.addData(&bytes)) {
      source.sha256 = hash.result().toHex().toStdString();
    }
  }
  return source;
}
