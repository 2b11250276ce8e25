// Prior table writer: header, appended batches in the default double format, model guard,
// and open and write failures reported rather than lost.
#include "prior_table.h"

#include "e2e.h"

#include <gtest/gtest.h>

using vorlin::write_status;

namespace {

vorlin::args settings_with_model(const std::string& model) {
    vorlin::args a;
    a.model = model;
    return a;
}

}  // namespace

// Later batches are appended, so rows left from an earlier run would stay mixed with the new ones
// unless opening the table empties it.
TEST(PriorTableHeader, EmptiesAnExistingFileAndWritesTheHeader) {
    e2e::TempDir dir;
    dir.write("prior", "old content\n* 0.5\n");
    std::ofstream header;
    EXPECT_EQ(vorlin::open_prior_table(header, dir.file("prior")), write_status::ok);
    EXPECT_EQ(dir.read("prior"), "star prop \n");  // flushed while the stream stays open
    EXPECT_TRUE(header.is_open());
}

TEST(PriorTableBatches, AppendsTheFirstCountValuesAndResetsTheCount) {
    e2e::TempDir dir;
    std::ofstream header, batch;
    ASSERT_EQ(vorlin::open_prior_table(header, dir.file("prior")), write_status::ok);
    std::vector<double> buffer = {0.5, 1e-05, 0, 0.123456789, 1234567.0, -0.25, 42};
    std::uint32_t count = 6;  // the last value is not part of the batch
    // The batch goes through its own stream while the header stream is still open on the same
    // file, so the header must already be on disk for the rows to follow it.
    EXPECT_EQ(vorlin::vec_write(batch, dir.file("prior"), count, {}, buffer, {}), write_status::ok);
    EXPECT_EQ(count, 0u);
    // Only slot 0 is refilled. With a count of 1 the second call must add the single row 0.75 and
    // not repeat the stale values in slots 1 to 5.
    buffer[0] = 0.75;
    count = 1;
    EXPECT_EQ(vorlin::vec_write(batch, dir.file("prior"), count, {}, buffer, {}), write_status::ok);
    // The default format keeps six significant digits, so 0.123456789 becomes 0.123457 and 1234567
    // becomes 1.23457e+06.
    EXPECT_EQ(dir.read("prior"),
              "star prop \n* 0.5\n* 1e-05\n* 0\n* 0.123457\n* 1.23457e+06\n* -0.25\n* 0.75\n");
}

TEST(PriorTableBatches, ModelNamesAreMatchedExactly) {
    for (const char* model : {"island", "allo", "pallo", "sym", "psym", "iso", "eqmig"})
        EXPECT_TRUE(vorlin::accepted_model(model)) << model;
    for (const char* model : {"ISO", "Iso", "iso ", "", "isolation", "im"})
        EXPECT_FALSE(vorlin::accepted_model(model)) << model;
}

TEST(PriorTableBatches, RefusedModelTouchesNoFile) {
    e2e::TempDir dir;
    std::ofstream batch;
    std::vector<double> buffer = {0.5};
    std::uint32_t count = 1;
    // No header was written here, so the missing file shows that the model is checked before an
    // append could create it.
    EXPECT_EQ(vorlin::vec_write(batch, dir.file("prior"), count, {}, buffer, settings_with_model("ISO")),
              write_status::model_refused);
    EXPECT_FALSE(dir.exists("prior"));
}

TEST(PriorTableFailures, OpenAndWriteFailuresAreReported) {
    e2e::TempDir dir;
    struct Case { std::string path; write_status expected; };
    const Case cases[] = {
        {dir.file("no/such/dir/prior"), write_status::open_failed},
        {dir.path(), write_status::open_failed},  // a directory where the file should be
        {"/dev/full", write_status::write_failed},  // every write fails as on a full disk
    };
    // Both functions are tried on each path, the second even though the first has failed. Opening
    // /dev/full succeeds and the error appears only when buffered text reaches the device, so
    // write_failed requires a flush before the status is chosen.
    for (const Case& c : cases) {
        std::ofstream header, batch;
        EXPECT_EQ(vorlin::open_prior_table(header, c.path), c.expected) << c.path;
        std::vector<double> buffer = {0.5, 0.25};
        std::uint32_t count = 2;
        EXPECT_EQ(vorlin::vec_write(batch, c.path, count, {}, buffer, {}), c.expected) << c.path;
        // The count is cleared on failure too, so a caller can't retry the batch with the same
        // variable.
        EXPECT_EQ(count, 0u);
    }
    EXPECT_FALSE(dir.exists("no"));
}
