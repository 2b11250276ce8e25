// Test support: the rows of one species as the mutable character rows the statistics read.
#pragma once

#include <string>
#include <vector>

// Owns copies of the given rows and offers them as char** (the layout of the sample arrays).
class Rows {
public:
    explicit Rows(std::vector<std::string> rows) : text_(std::move(rows)) {
        for (std::string& row : text_) pointers_.push_back(row.data());
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    char** get() { return pointers_.data(); }
    int count() const { return static_cast<int>(text_.size()); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};
