// The project's file writer over every kind of target, and the project reader on a FIFO.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/parsingerror.h"
#include "app/workspace/workspacexmlreader.h"
#include "tests/support/fifo.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/targetkinds.h"

TEST(ProjectFileSafety, AtomicFileWriterOverEveryTargetKind) {
    QByteArray bytes;
    // Each element takes 14 bytes plus its digits, so ids 0 to 1999 give 34890 bytes, enough to
    // tell a complete file from a cut one.
    for (int i = 0; i < 2000; ++i) bytes += "<Scan id=\"" + QByteArray::number(i) + "\"/>\n";
    TolvTest::checkWriterOverTargetKinds(
        TolvTest::scratchFolder("safefiles/project"),
        [&](const std::string& path) {
            // The helper wants success as a bool, so the writer's exception becomes false here. An
            // exception of another type is not caught and would fail the test.
            try {
                AtomicFileWriter::write(QString::fromStdString(path), bytes);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        ".xml");
}

TEST(ProjectFileSafety, FailuresNameTheFileAndTheReason) {
    const auto folder = TolvTest::scratchFolder("safefiles/projectreason");
    const std::string fifo = (folder / "project.xml").string();
    ASSERT_TRUE(TolvTest::makeFifo(fifo));
    std::string message;
    try {
        AtomicFileWriter::write(QString::fromStdString(fifo), "x");
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // If the writer did not throw, the message would still be empty and this comparison would
    // fail, so no separate check is needed.
    EXPECT_EQ(message, "Cannot write " + fifo + ": it is a FIFO, not a regular file");

    // The reader refuses the FIFO at once instead of waiting for a writer.
    message.clear();
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] {
            // Opening a FIFO for reading normally blocks until something opens it for writing, so
            // the call runs under a helper that bounds the wait.
            try {
                WorkspaceXmlReader::read(fifo);
            } catch (const ParsingError& e) {
                message = e.what();
            }
        },
        fifo));
    // Searching backwards from position 0 can match at the start alone, so the message has to
    // begin with the error code.
    EXPECT_EQ(message.rfind("Error=XML_ERROR_FILE_COULD_NOT_BE_OPENED", 0), 0u) << message;
    EXPECT_NE(message.find("it is a FIFO, not a regular file"), std::string::npos) << message;
}
