#pragma once

#include "qc/check/CheckResult.h"

struct CommandLine;

// The probe's exit statuses.
inline constexpr int kProbeFound = 0;       // a tablet was connected at some time
inline constexpr int kProbeNotFound = 1;    // no tablet
inline constexpr int kProbeUsage = 2;       // a mistake on the command line, a file that cannot be used
inline constexpr int kProbeCannotOpen = 3;  // a tablet's node is there but could not be opened
inline constexpr int kProbeLostOutput = 4;  // lines of the output or the trace could not be written

// With --check, the unit's verdict instead of kProbeFound (no unit, a node
// that cannot be opened and lost output keep the statuses above; a result
// that could be kept nowhere is lost output).
inline constexpr int kProbePass = 0;
inline constexpr int kProbeFail = 1;
inline constexpr int kProbeError = 3;    // the station could not judge the unit (no golden model, too busy)
inline constexpr int kProbeAborted = 5;  // the probe was interrupted (SIGINT, SIGTERM) mid-check

// The status of a check that ended in verdict.
int ProbeCheckStatus(Verdict verdict);

// The headless probe (`ostrelix --probe`): finds the tablet exactly as the
// window does (the same DeviceStack, the same QC.cfg and accepted vendors,
// every carrier: HID, vendor USB and Bluetooth LE; with --simulate the
// scenario's virtual tablet), and prints one line per event on standard
// output, after a first line with the program's version:
//
//   ostrelix 0.1.0 (0984991)
//   log Settings: no QC.cfg, defaults used          (the device layer's log)
//   connected vid=256c pid=006d kind=0 maxX=50800 maxY=31750 pressure=8191
//     lpi=5080 buttons=2 keys=8 softkeys=0 p13=0 p14=0 p15=0 oem=OX01
//     rd=V1k2 fw=261201 fw2=                           (one line)
//   battery 87
//   product Virtual Pen Tablet M
//   report 08 81 10 27 20 4e 00 10 00 00 00 00     (the first reports of a
//                                                   connection; with
//                                                   --probe-reports every
//                                                   report, its read time
//                                                   first: report 0.512034 08 ...)
//   rate 200/s                                     (every second while
//                                                   connected, then the
//                                                   report timing:)
//   timing median=200/s reports=1000 interval min=4950.0 median=5000.0
//     p99=5100.0 max=5200.0 us jitter=20.0 us gaps=0 missed=0   (one line)
//   serial VS-0001                                 (the USB serial number,
//                                                   "(none)" without one)
//   feature SUCCESS                                (--probe-feature)
//   disconnected
//   ble <text>                                     (the Bluetooth LE
//                                                   transport's diagnostics)
//   node /dev/hidraw3 hid#vid_256c&pid_006d&mi_00&col01#...
//                                                  (the node a connection
//                                                   opened, before
//                                                   "connected")
//   cannot open /dev/hidraw3 (hid#vid_256c&...): no access rights
//     (Permission denied)                          (a matching node that
//                                                   cannot be opened)
//
// With --check it also checks the first unit against its golden model as
// the window does (UnitCheck, the same QcModels.json, QC.cfg's station and
// the same results store, or --results FILE), and prints
//
//   check express key 5: fail, no press seen       (an item appeared or its
//                                                   state changed)
//   verdict FAIL: express key 5, report rate       (the check ended)
//   result 3f2a...-... kept in the store           (once the recorder stopped)
//   probe: FAIL: express key 5, report rate        (last)
//
// The check ends at PASS (as soon as every item passed), when the unit goes
// (pending items fail), or at the time limit, which ends it as the window's
// End check does (pending items fail); SIGINT or SIGTERM end it ABORTED. The
// probe then stops, and ends with the verdict's status.
//
// With --json the same as one JSON object a line (docs/probe-json.md). With
// --record FILE the connections are recorded into FILE (docs/recordings.md).
// With --trace the connections, disconnections, nodes that cannot be opened
// and (with --simulate) the virtual tablet's requests go to the trace; a
// scenario's key and menu steps do nothing. Runs for options.probeSeconds,
// then closes the connection (the tablet gets the close request) and returns
// one of the statuses above; the last line says which of the first three
// (kProbeLostOutput replaces it when a line of standard output or the trace
// was lost, told on standard error). Needs no display:
// call it before any QApplication exists.
int RunProbe(const CommandLine& options);
