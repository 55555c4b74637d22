// Where a run meets its host: the parts the host builds for one run of the
// program, each behind an interface of the layer that uses it.
#pragma once

#include "console/console.h"

namespace darvelo {

class BoardFiles;
class ByteSink;
class DescriptionFiles;
class Display;
class FileHost;
class KeyboardHost;
class ProcessHost;

struct RunHosts {
  Geometry geometry;
  Display& display;
  ByteSink& standardOutput;
  ByteSink& standardError;
  ByteSink& printer;
  KeyboardHost& keyboard;
  FileHost& files;
  ProcessHost& processes;
  const BoardFiles& board;
  ByteSink* errorOutput = nullptr;           // standard error for the log; null for none
  bool errorOutputShowsTheScreen = false;    // its lines then wait until the screen is given back
  DescriptionFiles* descriptions = nullptr;  // where a sorted upload's description can follow it; null where not
};

}  // namespace darvelo
