#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/simulator.h"

// The three files' texts, in the formats the program's readers take (the truth file is for people).
std::string map_file_text(const PopulationDescription& description, const SimulatedPopulation& pop);
std::string data_file_text(const PopulationDescription& description,
                           const SimulatedPopulation& pop);
std::string truth_file_text(const PopulationDescription& description,
                            const SimulatedPopulation& pop);

// Writes every (path, text) pair. Each text goes to a temporary file beside its target first;
// targets are replaced by renaming only once every temporary is complete, so a failure never
// leaves a half-written file under a target's name.
void write_files_safely(const std::vector<std::pair<std::string, std::string>>& files);

// Simulates the description and writes its map, data and truth files into directory; returns the
// paths written.
std::vector<std::string> simulate_to_directory(const PopulationDescription& description,
                                               const std::string& directory);
