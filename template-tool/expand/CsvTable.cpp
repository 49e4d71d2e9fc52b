/*
 * Quotes each cell on its own, joins the cells into one line and hands that line to a single
 * fwrite, for a whole table as well as for callers that stream rows into a file they opened.
 */
#include "expand/CsvTable.h"

namespace {

std::string FormatCell(const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        // The second quote comes from the append below, so say "x" is stored as "say ""x""".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string CsvTable::FormatRow(const Row& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += ',';
        line += FormatCell(row[i]);
    }
    return line + "\n";
}

bool CsvTable::WriteRow(std::FILE* file, const Row& row) {
    const std::string line = FormatRow(row);
    return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}

bool CsvTable::WriteToFile(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::puts("Could not open file!");
        return false;
    }
    bool ok = true;
    for (const auto& row : rows_) ok = ok && WriteRow(file, row);
    // fclose writes out what is still buffered, so a full disk may show up here first. It stands
    // left of && so that the file is closed after a failed row too.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}
