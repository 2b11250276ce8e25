// Run description, sample file reader and the writers of the statistics table.
#include "spinout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spalloc.h"
#include "sputil.h"

namespace {

// The "//" line: the parameter values start after "//" and one white-space character; the
// first twelve are converted.
constexpr long kParametersOffset = 3;
constexpr int kParameterCount = 12;
// The count line: its label, and where its number is read from (after "segsites: ").
constexpr char kSegsitesLabel[] = "segsites:";
constexpr long kSegsitesNumberOffset = 10;

// Column names of the statistics table, in the order of its rows' values.
const char* const kABCstatColumns[] = {
    "dataset",      "bialsites_avg", "bialsites_std", "sf_avg",       "sf_std",
    "sxA_avg",      "sxA_std",       "sxB_avg",       "sxB_std",      "ss_avg",
    "ss_std",       "Wald_avg",      "Wald_std",      "piA_avg",      "piA_std",
    "piB_avg",      "piB_std",       "thetaA_avg",    "thetaA_std",   "thetaB_avg",
    "thetaB_std",   "DtajA_avg",     "DtajA_std",     "DtajB_avg",    "DtajB_std",
    "divAB_avg",    "divAB_std",     "netdivAB_avg",  "netdivAB_std", "FST_avg",
    "FST_std",      "corr_pi"};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool is_blank(const char* text) {
    while (*text && is_space(*text)) ++text;
    return *text == '\0';
}

// The decimal integer at the start of text (optional white space and sign first), when there
// is one and it lies within lo..hi. Whatever follows it is ignored.
bool leading_integer(const char* text, long long lo, long long hi, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Reads the next line of the run description; false at its end. A file that cannot be read
// (a directory, say) is reported like one that cannot be opened.
bool next_condition_line(line_reader* in, const char* filename) {
    if (read_line(in)) return true;
    if (in->failed)
        fail(format_text("\nError in reading initial conditions :\n\tCannot open file %s", filename));
    return false;
}

// Reads one 32-bit count of the run description or fails with message.
int read_count(line_reader* in, const char* filename, const std::string& message) {
    long long value = 0;
    if (!next_condition_line(in, filename) || !leading_integer(in->line, INT_MIN, INT_MAX, &value))
        fail(message);
    return static_cast<int>(value);
}

// Refuses a count below its least meaningful value.
void check_at_least(long long value, long long least, const std::string& what) {
    if (value < least)
        fail(format_text("error in reading initial conditions : %s = %lld is below %lld",
                         what.c_str(), value, least));
}

std::string initial_conditions_text(bool leading_newline, const char* filename, const int* nseqA,
                                    const int* nseqB, int nloc, const int* nsites, long ndatasets,
                                    const char* datafile) {
    std::string text = format_text("%sThe following informations have been successfully loaded from %s:",
                                   leading_newline ? "\n" : "", filename);
    text += format_text("\n\tnumber of loci : %d", nloc);
    for (int l = 0; l < nloc; ++l) {
        text += format_text("\n\tnumber of sequences in species A at locus %d: %d", l, nseqA[l]);
        text += format_text("\n\tnumber of sequences in species B at locus %d: %d", l, nseqB[l]);
        text += format_text("\n\t\tnumber of sites at locus %d: %d", l, nsites[l]);
    }
    text += format_text("\n\tnumber of replicate datasets: %ld ", ndatasets);
    text += format_text("\n\tgeneric name of the datasets: %s", datafile);
    text += "\n\n";
    return text;
}

// Length of the current line without its line end ("\n" or "\r\n").
long content_length(const line_reader* in) {
    long n = in->length;
    if (n > 0 && in->line[n - 1] == '\n') --n;
    if (n > 0 && in->line[n - 1] == '\r') --n;
    return n;
}

// True when the first word of text is exactly "//".
bool opens_block(const char* text) {
    while (*text && is_space(*text)) ++text;
    return text[0] == '/' && text[1] == '/' && (text[2] == '\0' || is_space(text[2]));
}

// True for the lines a simulator may write between the "//" line and the count line: trees
// ("(" or "[" first) and segment lines ("time:" first).
bool is_tree_or_segment_line(const char* text) {
    return text[0] == '(' || text[0] == '[' || std::strncmp(text, "time:", 5) == 0;
}

// Everything get_dataset needs to name a failure.
struct block_place {
    long replicate;
    int locus;
};

// Reads the next line of the sample file; false at its end. A file that cannot be read (a
// damaged compressed file, say) ends the process.
bool read_sample_line(line_reader* in, block_place at) {
    if (read_line(in)) return true;
    fail_if_unreadable(in, at.replicate);
    return false;
}

[[noreturn]] void fail_datasetfile(block_place at) {
    fail(format_text("error in reading dataset %ld : cannot read datasetfile ", at.replicate));
}

// Reads lines up to the next "//" line and returns its twelfth parameter value.
float read_block_start(line_reader* in, block_place at) {
    do {
        if (!read_sample_line(in, at)) fail_datasetfile(at);
    } while (!opens_block(in->line));
    float last = 0.0f;
    const long offset = in->length < kParametersOffset ? in->length : kParametersOffset;
    if (convert_parameters(in->line + offset, &last) < kParameterCount) {
        const std::string line = format_text("Dataset %ld Line: %s", at.replicate, in->line);
        if (at.locus == 0)
            fail(format_text("error in reading dataset %ld : parameters not read successfully ", at.replicate), line);
        fail("error in reading dataset : parameters not read successfully ", line);
    }
    return last;
}

// Reads the count line, after any trees and segment lines, and returns its number of
// segregating sites.
int read_segsites(line_reader* in, block_place at) {
    do {
        if (!read_sample_line(in, at)) fail_datasetfile(at);
    } while (is_tree_or_segment_line(in->line));
    long long s = 0;
    // A negative count is refused: it would make the rows run backwards.
    if (std::strncmp(in->line, kSegsitesLabel, sizeof kSegsitesLabel - 1) != 0 ||
        in->length < kSegsitesNumberOffset ||
        !leading_integer(in->line + kSegsitesNumberOffset, 0, INT_MAX, &s)) {
        const std::string message = format_text(
            "error in reading dataset %ld : number of seg sites not read successfully ", at.replicate);
        if (at.locus == 0) fail(message, format_text("Dataset %ld Line: %s", at.replicate, in->line));
        fail(message, format_text("Line %s", in->line));
    }
    return static_cast<int>(s);
}

// The characters met in the haplotype lines of one block.
struct character_set {
    bool has[256] = {};
    void add(const char* text, long n) {
        for (long k = 0; k < n; ++k) has[static_cast<unsigned char>(text[k])] = true;
    }
};

// One locus of one replicate as the reader fills it.
struct locus_rows {
    int nA, nB;
    int s;        // segregating sites of the block
    int nseg;     // of them, the columns kept: at most nsites
    char** seqA;
    char** seqB;
};

// Reads n haplotype lines of one species into rows[0..n-1] (their first nseg characters);
// the characters of each line beyond nseg, up to s, go into beyond.
void read_haplotypes(line_reader* in, block_place at, char species, int n, const locus_rows& locus,
                     char** rows, character_set* beyond) {
    for (int j = 0; j < n; ++j) {
        // A "//" line where a haplotype line is due: the block has fewer lines than the run
        // description says, and the next block must not be read as sequences.
        if (!read_sample_line(in, at) || opens_block(in->line))
            fail(format_text("error in reading dataset : cannot read seq of haplotype %d in species %c", j, species));
        const long length = content_length(in);
        if (length < locus.nseg)
            fail(format_text("error in reading dataset %ld : haplotype %d in species %c at locus %d "
                             "has %ld characters, fewer than its %d segregating sites",
                             at.replicate, j, species, at.locus, length, locus.nseg));
        std::memcpy(rows[j], in->line, static_cast<std::size_t>(locus.nseg));
        if (locus.s > locus.nseg) {
            const long end = length < locus.s ? length : locus.s;
            beyond->add(in->line + locus.nseg, end - locus.nseg);
        }
    }
}

// True when the current line could be one more haplotype line of the block: at least s
// characters, the first s of them all characters of the block's haplotype lines. The
// simulator's command and seed lines and empty lines never are.
bool is_haplotype_like(const line_reader* in, const locus_rows& locus, character_set known) {
    if (content_length(in) < locus.s) return false;
    for (int j = 0; j < locus.nA; ++j) known.add(locus.seqA[j], locus.nseg);
    for (int j = 0; j < locus.nB; ++j) known.add(locus.seqB[j], locus.nseg);
    for (int k = 0; k < locus.s; ++k)
        if (!known.has[static_cast<unsigned char>(in->line[k])]) return false;
    return true;
}

// Reads the haplotype lines of a block with segregating sites, then refuses a block followed
// by one more haplotype-like line: the file holds more sequences than the run description.
void read_block_rows(line_reader* in, block_place at, const locus_rows& locus) {
    if (!read_sample_line(in, at))  // the positions line, whatever it holds
        fail("error in reading dataset : cannot read seq of haplotype 0 in species A");
    character_set beyond;
    read_haplotypes(in, at, 'A', locus.nA, locus, locus.seqA, &beyond);
    read_haplotypes(in, at, 'B', locus.nB, locus, locus.seqB, &beyond);
    // A read error here is the caller's to report once this replicate's row is written: the
    // block itself is complete.
    if (!read_line(in)) return;
    if (is_haplotype_like(in, locus, beyond))
        fail(format_text("error in reading dataset %ld : locus %d has more haplotype lines than the %d "
                         "sequences of species A and %d of species B of the run description ",
                         at.replicate, at.locus, locus.nA, locus.nB),
             format_text("Dataset %ld Line: %s", at.replicate, in->line));
    unread_line(in);
}

enum class table_write { done, not_opened, not_written };

// Writes text to the end of the file at path (created when missing; emptied first when how
// is O_TRUNC) with one write call, so that a row is never split between calls. When the write
// fails or is cut short (a full disk, a file-size limit), the file is cut back to the size it
// had, so that it keeps only complete rows.
table_write write_whole(const char* path, const std::string& text, int how) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | how, 0666);
    if (fd < 0) return table_write::not_opened;
    struct stat before {};
    bool written = ::fstat(fd, &before) == 0;
    if (written) {
        ssize_t n = -1;
        do {
            n = ::write(fd, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        written = n == static_cast<ssize_t>(text.size());
        if (!written && ::ftruncate(fd, before.st_size) != 0) {
            // Nothing more can be done: the message that follows says the table is damaged.
        }
    }
    written = ::close(fd) == 0 && written;
    return written ? table_write::done : table_write::not_written;
}

}  // namespace

int convert_parameters(const char* text, float* last) {
    // Fast path for values that stand alone between blanks, where each conversion below
    // takes exactly what the pattern takes; anything else goes through the pattern itself.
    static const bool is_integer[12] = {true, false, false, true, true, true,
                                        false, false, false, false, false, false};
    const char* at = text;
    float value = 0.0f;
    for (int k = 0; k < 12; ++k) {
        char* end = nullptr;
        if (is_integer[k]) std::strtol(at, &end, 10);
        else value = std::strtof(at, &end);
        if (end == at || !(*end == '\0' || is_space(*end))) {
            int i[4];
            float f[8];
            const int n = std::sscanf(text, "%d %f %f %d %d %d %f %f %f %f %f %f", &i[0], &f[0], &f[1],
                                      &i[1], &i[2], &i[3], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
            if (n == 12) *last = f[7];
            return n < 0 ? 0 : n;
        }
        at = end;
    }
    *last = value;
    return 12;
}

void fail_if_unreadable(const line_reader* in, long replicate) {
    if (in->failed)
        fail(format_text("error in reading dataset %ld : the sample file cannot be read: %s",
                         replicate, in->error));
}

void get_initial_conditions(const char* filename, int** nseqA, int** nseqB, int* nloc, int** nsites,
                            long* ndatasets, std::string* datafile) {
    line_reader in;
    if (!open_line_reader(&in, filename))
        fail(format_text("\nError in reading initial conditions :\n\tCannot open file %s", filename));
    const std::string prefix = "error in reading initial conditions : ";
    do {
        if (!next_condition_line(&in, filename)) fail(prefix + "cannot read datafile");
    } while (is_blank(in.line));
    long long value = 0;
    if (!leading_integer(in.line, INT_MIN, INT_MAX, &value)) fail(prefix + "cannot read nloc");
    check_at_least(value, 1, "nloc");
    *nloc = static_cast<int>(value);

    // The counts are gathered as they are read, so that memory follows the lines read rather
    // than the number of loci the first line claims.
    std::vector<int> a, b, sites;
    for (int l = 0; l < *nloc; ++l) {
        const std::string at = format_text(" at locus %d", l);
        a.push_back(read_count(&in, filename, prefix + "cannot read nseqAl" + at));
        check_at_least(a.back(), 1, "nseqA" + at);
        b.push_back(read_count(&in, filename, prefix + "cannot read nseqBl" + at));
        check_at_least(b.back(), 1, "nseqB" + at);
        sites.push_back(read_count(&in, filename, prefix + "cannot read numb sites" + at));
        check_at_least(sites.back(), 1, "nsites" + at);
    }
    *nseqA = alloc_int_vector(*nloc);
    *nseqB = alloc_int_vector(*nloc);
    *nsites = alloc_int_vector(*nloc);
    std::copy(a.begin(), a.end(), *nseqA);
    std::copy(b.begin(), b.end(), *nseqB);
    std::copy(sites.begin(), sites.end(), *nsites);

    if (!next_condition_line(&in, filename) || !leading_integer(in.line, LONG_MIN, LONG_MAX, &value))
        fail(prefix + "cannot read ndatasets");
    check_at_least(value, 0, "ndatasets");
    *ndatasets = static_cast<long>(value);

    if (!next_condition_line(&in, filename) || is_blank(in.line)) fail(prefix + "cannot read datafile");
    const char* word = in.line;
    while (is_space(*word)) ++word;
    const char* end = word;
    while (*end && !is_space(*end)) ++end;
    datafile->assign(word, static_cast<std::size_t>(end - word));
    close_line_reader(&in);
}

void print_initial_conditions(const char* filename, const int* nseqA, const int* nseqB, int nloc,
                              const int* nsites, long ndatasets, const char* datafile) {
    const std::string text =
        initial_conditions_text(true, filename, nseqA, nseqB, nloc, nsites, ndatasets, datafile);
    std::fputs(text.c_str(), stdout);
}

void write_initial_conditions(const char* target, const char* filename, const int* nseqA,
                              const int* nseqB, int nloc, const int* nsites, long ndatasets,
                              const char* datafile) {
    const std::string text =
        initial_conditions_text(false, filename, nseqA, nseqB, nloc, nsites, ndatasets, datafile);
    std::FILE* out = std::fopen(target, "w");
    bool written = out != nullptr;
    if (out) {
        written = std::fputs(text.c_str(), out) >= 0;
        written = std::fclose(out) == 0 && written;
    }
    if (!written) fail(format_text("\nError in writing initial conditions :\n\tCannot open file %s", target));
}

void initialize_write_ABCstat(const char* path) {
    std::string header = format_text("\n%s", kABCstatColumns[0]);
    for (std::size_t c = 1; c < sizeof kABCstatColumns / sizeof kABCstatColumns[0]; ++c)
        header += format_text("\t%s", kABCstatColumns[c]);
    if (write_whole(path, header, O_TRUNC) != table_write::done)
        fail(format_text("\nError in  initialize_write_ABCstat :\n\tCannot open file %s", path));
}

void write_ABCstat(const char* path, long replicate, int nloc, const result_poly* res) {
    // The column stems in table order, each written as its mean and its standard deviation.
    struct column_stem {
        float result_poly::*field;
        const char* format;
    };
    static const column_stem kStems[] = {
        {&result_poly::bialsites, "\t%.3f"}, {&result_poly::sf, "\t%.3f"},
        {&result_poly::sxA, "\t%.3f"},       {&result_poly::sxB, "\t%.3f"},
        {&result_poly::ss, "\t%.3f"},        {&result_poly::Wald, "\t%.3f"},
        {&result_poly::piA, "\t%.7f"},       {&result_poly::piB, "\t%.7f"},
        {&result_poly::thetaA, "\t%.7f"},    {&result_poly::thetaB, "\t%.7f"},
        {&result_poly::DtajA, "\t%.7f"},     {&result_poly::DtajB, "\t%.7f"},
        {&result_poly::divAB, "\t%.7f"},     {&result_poly::netdivAB, "\t%.7f"},
        {&result_poly::FST, "\t%.7f"},
    };
    const result_poly& mean = sum_record(res, nloc);
    const result_poly& deviation = square_record(res, nloc);
    std::string row = format_text("\n%ld", replicate);
    for (const column_stem& stem : kStems) {
        row += format_text(stem.format, static_cast<double>(mean.*stem.field));
        row += format_text(stem.format, static_cast<double>(deviation.*stem.field));
    }
    row += format_text("\t%.7f", static_cast<double>(pearson_corr_pi(res, nloc)));
    const table_write result = write_whole(path, row, O_APPEND);
    if (result == table_write::not_opened)
        fail(format_text("\nError in  write_ABCstat :\n\tCannot open file %s", path));
    // A row that did not reach the disk (a full disk, say) must not pass for a complete run.
    if (result == table_write::not_written)
        fail(format_text("\nError in  write_ABCstat :\n\tCannot write file %s", path));
}

void get_locus(line_reader* in, long i, int l, int nA, int nB, int nsites, float* reference,
               locus_sample* sample) {
    const block_place at{i, l};
    const float last = read_block_start(in, at);
    if (l == 0) {
        *reference = last;
    } else if (!(last == *reference)) {
        fail(format_text("error in reading dataset %ld: Last Parameter locus %d = %f whereas "
                         "Last Parameter locus 0 = %f",
                         i, l, static_cast<double>(last), static_cast<double>(*reference)),
             format_text("Dataset %ld Line: %s", i, in->line));
    }
    const int s = read_segsites(in, at);
    const int kept = s < nsites ? s : nsites;
    // The rows of A, of B and the outgroup, each of kept characters and a terminator.
    const long nrows = static_cast<long>(nA) + nB + 1;
    char** rows = layout_rows(&sample->store, nrows, static_cast<long>(kept) + 1);
    for (long j = 0; j < nrows; ++j) rows[j][kept] = '\0';
    sample->nseg = kept;
    sample->seqA = rows;
    sample->seqB = rows + nA;
    sample->outgroup = rows[nrows - 1];
    std::memset(sample->outgroup, '0', static_cast<std::size_t>(kept));
    const locus_rows locus{nA, nB, s, kept, sample->seqA, sample->seqB};
    if (s > 0) read_block_rows(in, at, locus);
}
