#pragma once
// The record master-file interface lives with the version-control logs that take it.
#include "database/st_baseIF.h"
