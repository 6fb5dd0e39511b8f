// The fuzz targets are built without the core library: the message view's
// entry point that the error channel falls back on is a no-op here.
#include "TavApi.h"

void TavAsyncMessage(const std::string&) {}
