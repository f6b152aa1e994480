#pragma once

// The system error number that stands for a libusb error code, so that
// result texts and log lines carry the same kind of number whatever failed.
int ErrnoFromLibusb(int libusbError);
