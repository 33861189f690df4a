// The optional XML configuration file of the IPMI access library.
#include <gtest/gtest.h>

#include <string>

#include "NUVIPMIXMLConfig.h"
#include "simhost.h"

namespace {

// Keys and file names are passed as NUVString, here built from null-terminated UTF-8 text.
NUVString U(const char* text)
{
    return NUVString(text, NUVString::NUV_ENCODING_UTF8);
}

std::string Settings(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<IPMIConfig>\n  <Group name=\"Default\">\n"
           "    <Settings name=\"Default\">\n" +
           body + "    </Settings>\n  </Group>\n</IPMIConfig>\n";
}

// The value counts only when the key was found. For a key not found, the tables below hold a 0
// that is not compared.
struct Lookup {
    bool found;
    int value;
};

// Calls GetConfigInt with a preset output, so that a lookup that fails but still writes its output
// is noticed. Callers can thus keep a default in the variable they pass.
Lookup Get(NUVIPMIXMLConfig& config, const char* key)
{
    // A value that no case expects, so an untouched output can be recognised.
    int value = -12345;
    bool found = config.GetConfigInt(U(key), &value);
    if (!found) {
        EXPECT_EQ(value, -12345) << "value written for a key not found: " << key;
    }
    return {found, value};
}

}  // namespace

// The lookup takes the first child of the root named Default, then the first child of that one
// named Default, and there the first element with the key as its tag. Names and keys are
// case-sensitive, while the tags of the three outer levels do not matter. There is no
// backtracking: if the first matching outer element has no matching inner one, a later sibling is
// not tried. The text is read as a leading integer, so "   125ms" gives 125 and "many" or an empty
// element gives 0.
TEST(XmlConfig, LooksUpKeysOfTheDefaultNode)
{
    struct Case {
        const char* name;
        std::string file;
        const char* key;
        Lookup expected;
    } cases[] = {
        {"plain", Settings("<RetryCount>3</RetryCount>\n"), "RetryCount", {true, 3}},
        {"absent key", Settings("<RetryCount>3</RetryCount>\n"), "RetryInterval", {false, 0}},
        {"blanks and letters",
         Settings("<RetryInterval>   125ms</RetryInterval>\n"),
         "RetryInterval",
         {true, 125}},
        {"sign", Settings("<PollingCount>-1</PollingCount>\n"), "PollingCount", {true, -1}},
        {"not a number", Settings("<RetryCount>many</RetryCount>\n"), "RetryCount", {true, 0}},
        {"empty element", Settings("<RetryCount/>\n"), "RetryCount", {true, 0}},
        {"key in other case", Settings("<RetryCount>3</RetryCount>\n"), "retrycount", {false, 0}},
        {"first of two",
         Settings("<RetryCount>4</RetryCount><RetryCount>9</RetryCount>\n"),
         "RetryCount",
         {true, 4}},
        {"other elements ignored",
         Settings("<!-- tuning -->\n<Other>1</Other>\n<PollingInterval>30</PollingInterval>\n"),
         "PollingInterval",
         {true, 30}},
        {"any element names",
         "<a><b name=\"Default\"><c name=\"Default\"><RetryCount>6</RetryCount></c></b></a>",
         "RetryCount",
         {true, 6}},
        {"outer name in other case",
         "<a><b name=\"default\"><c name=\"Default\"><RetryCount>6</RetryCount></c></b></a>",
         "RetryCount",
         {false, 0}},
        {"inner name longer",
         "<a><b name=\"Default\"><c name=\"Defaults\"><RetryCount>6</RetryCount></c></b></a>",
         "RetryCount",
         {false, 0}},
        {"first outer without inner, later sibling would match",
         "<a><b name=\"Default\"><c name=\"Other\"><RetryCount>1</RetryCount></c></b>"
         "<b name=\"Default\"><c name=\"Default\"><RetryCount>2</RetryCount></c></b></a>",
         "RetryCount",
         {false, 0}},
        {"first matching outer and inner win",
         "<a><b name=\"x\"/><b name=\"Default\"><c/><c name=\"Default\"><RetryCount>7</RetryCount>"
         "</c><c name=\"Default\"><RetryCount>8</RetryCount></c></b></a>",
         "RetryCount",
         {true, 7}},
        {"settings directly under the root",
         "<a name=\"Default\"><RetryCount>5</RetryCount></a>",
         "RetryCount",
         {false, 0}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, config0.xml, config1.xml and so on, so no case can read the
        // content of another.
        const std::string name = "config" + std::to_string(index++) + ".xml";
        simhost::WriteFile(simhost::Path(name), c.file);
        // The bare name is passed, because the class itself looks for it in the working directory.
        NUVIPMIXMLConfig config(U(name.c_str()));
        // Succeeds for every case, even those without a matching node: Initialize needs a document
        // that can be parsed, not one with usable settings.
        EXPECT_TRUE(config.Initialize());
        Lookup got = Get(config, c.key);
        EXPECT_EQ(got.found, c.expected.found);
        if (c.expected.found) {
            EXPECT_EQ(got.value, c.expected.value);
        }
    }
}

TEST(XmlConfig, MissingOrBrokenFileIsNoFile)
{
    NUVIPMIXMLConfig missing(U("NUVIPMIConfig.xml"));
    EXPECT_FALSE(missing.Initialize());
    // A lookup after a failed Initialize tries to load the file again, and reports the key as not
    // found when that fails too.
    EXPECT_FALSE(Get(missing, "RetryCount").found);

    // Two elements are left open, so the parser rejects the document as a whole. It then counts
    // the same as a missing file.
    simhost::WriteFile(simhost::Path("broken.xml"), "<IPMIConfig><Group name=\"Default\">");
    NUVIPMIXMLConfig broken(U("broken.xml"));
    EXPECT_FALSE(broken.Initialize());
    EXPECT_FALSE(Get(broken, "RetryCount").found);

    // A name is taken relative to the working directory, even when absolute.
    simhost::WriteFile(simhost::Path("abs.xml"), Settings("<RetryCount>3</RetryCount>"));
    // The file does exist at this absolute path. The path is appended to the working directory,
    // and the result names no file.
    NUVIPMIXMLConfig absolute(U(simhost::Path("abs.xml").c_str()));
    EXPECT_FALSE(absolute.Initialize());

    // With a null output and no document, the call returns false and writes nothing.
    EXPECT_FALSE(missing.GetConfigInt(U("RetryCount"), nullptr));
}

TEST(XmlConfig, FileIsReadOnceFoundAndThenKept)
{
    NUVIPMIXMLConfig config(U("NUVIPMIConfig.xml"));
    EXPECT_FALSE(config.Initialize());

    // Created after a first failed look: the next one reads it.
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>3</RetryCount>"));
    // No Initialize comes before this: the lookup loads the file itself when no document is held.
    Lookup first = Get(config, "RetryCount");
    EXPECT_TRUE(first.found);
    EXPECT_EQ(first.value, 3);

    // Later changes of the file or of the name are not seen.
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>8</RetryCount>"));
    simhost::WriteFile(simhost::Path("other.xml"), Settings("<RetryCount>9</RetryCount>"));
    config.SetConfigurationFileName(U("other.xml"));
    // Returns true because a document is already held, without opening other.xml. The value stays
    // 3, neither the 8 now in the first file nor the 9 in the second.
    EXPECT_TRUE(config.Initialize());
    EXPECT_EQ(Get(config, "RetryCount").value, 3);
}

TEST(XmlConfig, ReleaseDropsTheDocumentAndItsNode)
{
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>3</RetryCount>"));
    NUVIPMIXMLConfig config(U("NUVIPMIConfig.xml"));
    // This lookup also loads the document and finds the default node, which belongs to that
    // document and must not be used after Release.
    EXPECT_EQ(Get(config, "RetryCount").value, 3);
    EXPECT_NE(config.GetDefaultConfigNode(), nullptr);

    EXPECT_TRUE(config.Release());
    // A second release finds nothing to free and still reports success.
    EXPECT_TRUE(config.Release());
    // No stale node of the freed document is used: the file is read anew.
    simhost::WriteFile(simhost::Path("NUVIPMIConfig.xml"), Settings("<RetryCount>4</RetryCount>"));
    // A kept document would still give 3; the 4 shows that the lookup loaded the file again.
    EXPECT_EQ(Get(config, "RetryCount").value, 4);
    config.Release();
}
