#pragma once
#include "base/Exception.h"
#include "platform/zip/ZipArchive.h"
