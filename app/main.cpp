#include "app/CZemtaQCApp.h"

int main(int argc, char** argv) {
  CZemtaQCApp app;
  return app.Run(argc, argv);
}
