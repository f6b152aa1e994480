/*
 * Joins the project version and the git description into the texts shown to people.
 */
#include "app/Version.h"

std::string VersionText() {
  std::string text(ProjectVersion());
  if (const std::string_view git = GitDescription(); !git.empty()) {
    text += " (";
    text += git;
    text += ')';
  }
  return text;
}

std::string VersionBanner() {
  return "ostrelix " + VersionText() + "\n";
}
