#pragma once

// The Windows calls by which a save makes, writes, names, flushes or removes its files. The
// save makes them through this table, so that a test can watch each one
// (tests/crash_sim_test.cpp); the system's own unless a test puts its own in.

#include <windows.h>

namespace tarvelin::win32 {

struct SaveApi {
  decltype(&::CreateFileW) create_file = &::CreateFileW;
  decltype(&::WriteFile) write_file = &::WriteFile;
  decltype(&::SetEndOfFile) set_end_of_file = &::SetEndOfFile;
  decltype(&::FlushFileBuffers) flush_file_buffers = &::FlushFileBuffers;
  decltype(&::ReplaceFileW) replace_file = &::ReplaceFileW;
  decltype(&::MoveFileExW) move_file = &::MoveFileExW;
  decltype(&::DeleteFileW) delete_file = &::DeleteFileW;
};

SaveApi& SaveCallsApi();

}  // namespace tarvelin::win32
