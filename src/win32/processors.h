#pragma once

// The processors that this process may keep busy at once: those of its affinity mask, fewer
// where its job caps its processor time (a container's limit, a job object's hard cap).

namespace tarvelin::win32 {

// At least 1.
unsigned ProcessorsAvailable();

}  // namespace tarvelin::win32
