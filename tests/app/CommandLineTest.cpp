#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

TEST(CommandLine, ReadsEveryOption) {
  QString error;
  const auto o = CommandLine::Parse(
      {"--simulate=demo.json", "--run-for", "2.5", "--screenshot=a.png", "--trace", "t.jsonl"}, &error);
  ASSERT_TRUE(o) << error.toStdString();
  EXPECT_TRUE(o->simulate);
  EXPECT_EQ(o->scenarioFile, "demo.json");
  EXPECT_DOUBLE_EQ(*o->runForSeconds, 2.5);
  EXPECT_EQ(o->screenshotFile, "a.png");
  EXPECT_EQ(o->traceFile, "t.jsonl");

  const auto plain = CommandLine::Parse({"--simulate"}, &error);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->simulate);
  EXPECT_TRUE(plain->scenarioFile.isEmpty());
  EXPECT_FALSE(plain->runForSeconds);
  EXPECT_TRUE(CommandLine::Parse({"--help"}, &error)->help);
}

TEST(CommandLine, RejectsMistakes) {
  const QStringList mistakes[] = {{"--run-for"}, {"--run-for", "soon"}, {"--run-for", "0"}, {"--screenshot"},
                                  {"--trace="},  {"--simulate="},       {"--frobnicate"},   {"extra"}};
  for (const QStringList& args : mistakes) {
    QString error;
    EXPECT_FALSE(CommandLine::Parse(args, &error)) << args.join(' ').toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(CommandLine, HelpListsEveryOption) {
  const QString help = CommandLine::HelpText();
  for (const char* option : {"--simulate", "--run-for", "--screenshot", "--trace", "--help", "-platform"}) {
    EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
  }
}

}  // namespace

namespace {

TEST(CommandLine, ReadsProbeOptions) {
  QString error;
  const auto o = CommandLine::Parse({"--probe", "--probe-seconds", "2.5", "--probe-feature=0x0203,258"}, &error);
  ASSERT_TRUE(o) << error.toStdString();
  EXPECT_TRUE(o->probe);
  EXPECT_DOUBLE_EQ(o->probeSeconds, 2.5);
  ASSERT_TRUE(o->probeFeature);
  EXPECT_EQ(o->probeFeature->first, 0x0203);
  EXPECT_EQ(o->probeFeature->second, 258);
  const auto negative = CommandLine::Parse({"--probe", "--probe-feature", "257,-1"}, &error);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->probeFeature->first, 257);
  EXPECT_EQ(negative->probeFeature->second, -1);
  const auto plain = CommandLine::Parse({"--probe"}, &error);
  ASSERT_TRUE(plain);
  EXPECT_DOUBLE_EQ(plain->probeSeconds, 5);
  EXPECT_FALSE(plain->probeFeature);

  const QStringList mistakes[] = {{"--probe-seconds", "0"},   {"--probe-seconds"},
                                  {"--probe-feature", "1"},   {"--probe-feature", "65536,1"},
                                  {"--probe-feature", "a,b"}, {"--probe-feature", "1,2,3"}};
  for (const QStringList& args : mistakes) {
    EXPECT_FALSE(CommandLine::Parse(args, &error)) << args.join(' ').toStdString();
  }
  for (const char* option : {"--probe", "--probe-seconds", "--probe-feature"}) {
    EXPECT_TRUE(CommandLine::HelpText().contains(QLatin1String(option))) << option;
  }
}

}  // namespace
