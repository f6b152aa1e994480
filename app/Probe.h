#pragma once

struct CommandLine;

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
//                                                   connection)
//   rate 200/s                                     (every second while
//                                                   connected)
//   feature SUCCESS                                (--probe-feature)
//   disconnected
//   ble <text>                                     (the Bluetooth LE
//                                                   transport's diagnostics)
//
// With --trace the connections, disconnections and (with --simulate) the
// virtual tablet's requests go to the trace as the window writes them; a
// scenario's key and menu steps do nothing. Runs for options.probeSeconds,
// then closes the connection (the tablet gets the close request) and returns
// 0 when a tablet was connected at some time, else 1 (2 for a scenario or
// trace file that cannot be used). Needs no display: call it before any
// QApplication exists.
int RunProbe(const CommandLine& options);
