// Chief header of the core library: everything a plug-in or the host needs.
#pragma once

#include "TavApi.h"
#include "TavArchive.h"
#include "TavArchiveException.h"
#include "TavFormat.h"
#include "TavResType.h"
#include "TavRuntimeClass.h"
#include "TavSafeFile.h"
#include "TavTime.h"
#include "TavTrace.h"
#include "TavTypes.h"
#include "TavUserInterface.h"
