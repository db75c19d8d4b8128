// The loaders a finding names: the console's BIOS and the emulators whose
// loaders vellox's checks were measured against or read from. A finding
// carries their ids; its text names them as people know them.
#ifndef VELLOX_LOADERS_H
#define VELLOX_LOADERS_H

constexpr const char loader_bios[] = "bios";               // the console's BIOS, booting a disc
constexpr const char loader_open_bios[] = "open-bios";     // PCSX-Redux's open BIOS
constexpr const char loader_duckstation[] = "duckstation"; // DuckStation's loader
constexpr const char loader_mednafen[] = "mednafen";       // Mednafen's EXE and disc loader
constexpr const char loader_pcsxr[] = "pcsxr";             // pcsxr's EXE and disc loader

#endif
