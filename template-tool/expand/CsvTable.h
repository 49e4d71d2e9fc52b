#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A table of text cells written as comma-separated values (RFC 4180): one line per row, cells
// separated by ",", a cell that holds a comma, a double quote, a carriage return or a newline
// enclosed in double quotes with its double quotes doubled. Standard CSV readers give back the
// same texts.
class CsvTable {
  public:
    using Row = std::vector<std::string>;

    void AddRow(Row row) { rows_.push_back(std::move(row)); }
    const std::vector<Row>& GetRows() const { return rows_; }

    // Creates or truncates the file and writes every row; false (after "Could not open file!"
    // when it cannot be opened) when the file cannot be written.
    bool WriteToFile(const std::string& path) const;

    // One row as a CSV line, newline included.
    static std::string FormatRow(const Row& row);
    // Writes one row to an open file; false when the write fails.
    static bool WriteRow(std::FILE* file, const Row& row);

  private:
    std::vector<Row> rows_;
};
