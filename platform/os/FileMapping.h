#pragma once
// File mappings and views over handles of Files.h: a mapping of a given size over an open file
// (the file keeps its length), views at offsets that are multiples of the allocation granularity.
// Failures set the per-thread last error.
#include <cstddef>
#include <cstdint>

#include "platform/os/Files.h"

namespace quor::os {

constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t FILE_MAP_WRITE = 0x02;
constexpr uint32_t FILE_MAP_READ = 0x04;

struct TFileMappingObject;
using MappingHandle = TFileMappingObject*;

// The granularity of view offsets (64 KiB, a multiple of every page size in use).
uint32_t AllocationGranularity();

// Size 0 maps the file's current size; an empty file cannot be mapped (ERROR_INVALID_PARAMETER).
// A mapping larger than the file leaves the file's length alone: the part behind the end is room
// of the mapping only, which views may cover but not touch until the file has grown over it.
MappingHandle CreateFileMapping(FileHandle File, uint32_t Protect, int64_t Size);
bool CloseFileMapping(MappingHandle Mapping);
// Length 0 maps up to the end of the mapping.
void* MapViewOfFile(MappingHandle Mapping, uint32_t Access, int64_t Offset, std::size_t Length);
bool UnmapViewOfFile(void* View);

}  // namespace quor::os
