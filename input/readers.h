#pragma once

#include <istream>
#include <string>
#include <vector>

class data;

// Reads the map file into d and sets mapFunctionCode. Raises the Failure of the first fault;
// d is then partly filled and must not be used.
void readMapFile(const std::string& map_file, data& d);
// The same on the text of a map file (seekable); name, when given, is the file's name in the
// location of a failure ("map.txt:12").
void readMapFile(std::istream& in, data& d, const std::string& name = "");

// Reads the data file into d; the map must have been read into d already (the total marker
// number is compared with it). Raises the Failure of the first fault.
void readDataFile(data& d, const std::string& data_file);
void readDataFile(data& d, std::istream& in, const std::string& name = "");

// Stores the marker codes of the _MarkerCode line's tokens in d, one entry per token by position.
void readMarkerCodes(const std::vector<std::string>& tokens, data& d);

// Fills a fresh data set from the two files: map, data, class prior, environment shares.
// The readers' failures pass through unchanged; the texts of short_map_warning and
// positions_warning, if any, go to standard error.
void loadDataSet(const std::string& map_file, data& d, const std::string& data_file);
// The same on the two files' texts, for a data set made in memory; the streams must be seekable.
// The names, when given, stand for the files in the location of a failure.
void loadDataSet(std::istream& map_text, data& d, std::istream& data_text,
                 const std::string& map_name = "", const std::string& data_name = "");

// A warning when a chromosome of the loaded map looks written as marker positions: its distances
// grow strictly from marker to marker and it comes out longer than 500 cM. "" when none does.
std::string positions_warning(const data& d);
// A warning when the map table, as read, ended before the last markers of some chromosome (their
// distances then default to 10 cM). "" when every chromosome has all its distances.
std::string short_map_warning(const data& d);
