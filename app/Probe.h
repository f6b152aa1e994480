#pragma once

struct CommandLine;

// The headless probe (`ostrelix --probe`): finds the tablet exactly as the
// program does (DeviceManager over the Linux HID and USB backends, woken by
// the udev monitor), and prints one line per event on standard output:
//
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
//   log <line>                                     (the device layer's log)
//
// Runs for options.probeSeconds, then closes the connection (the tablet gets
// the close request) and returns 0 when a tablet was connected at some time,
// else 1. Needs no display: call it before any QApplication exists.
int RunProbe(const CommandLine& options);
