// The headers that the test programs' sources spend most of their compile
// time on, precompiled once per test program when the build turns
// OSTRELIX_PCH on (cmake/PrecompiledHeaders.cmake). Each group is taken only
// where the program's include path has it: Qt's module folders and JsonCpp's
// folder are there only when it links them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<QObject>)
#include <QCoreApplication>
#include <QObject>
#include <QString>
#endif
#if __has_include(<QImage>)
#include <QImage>
#endif
#if __has_include(<QWidget>)
#include <QApplication>
#include <QWidget>
#endif
#if __has_include(<json/json.h>)
#include <json/json.h>
#endif
