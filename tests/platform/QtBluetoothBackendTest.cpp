// The Qt Bluetooth GATT backend on a machine without an adapter or BlueZ:
// the program must run on as before, so asking it to connect fails at once
// and nothing reaches the operator (no message, no output).
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "device/BleTransport.h"
#include "platform/qtbluetooth/QtBluetoothGattBackend.h"

namespace {

std::mutex g_messagesMutex;
QStringList g_messages;

void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(g_messagesMutex);
  g_messages << text;
}

TEST(QtBluetoothGattBackend, WithoutBluezConnectingFailsFastAndSilently) {
  // Precondition of this test: no Bluetooth service on this machine.
  const QtMessageHandler previous = qInstallMessageHandler(Capture);
  const auto start = std::chrono::steady_clock::now();
  std::string printed;
  {
    QtBluetoothGattBackend backend;
    EXPECT_TRUE(backend.ServicePaths(BleTransport::kServiceUuid).empty());
    std::unique_ptr<IGattService> service;
    EXPECT_EQ(backend.Open("/org/bluez/hci0/dev_00_11_22_33_44_55", BleTransport::kServiceUuid, &service), ENODEV);
    EXPECT_EQ(backend.Open("not a device", BleTransport::kServiceUuid, &service), ENODEV);
    EXPECT_EQ(service, nullptr);
    BleTransport transport(&backend, [&printed](const std::string& text) { printed += text; });
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(transport.ConnectBLE());
      EXPECT_FALSE(transport.IsOpen());
      EXPECT_FALSE(transport.SendCommand(0xC8));
    }
    EXPECT_TRUE(transport.CloseBLE());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  qInstallMessageHandler(previous);
  EXPECT_LT(took, std::chrono::seconds(1)) << "no wait for a Bluetooth stack that is not there";
  EXPECT_TRUE(printed.empty()) << printed;
  std::lock_guard lock(g_messagesMutex);
  EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
