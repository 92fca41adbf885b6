#include "platform/forms/form_text.h"

#include <gtest/gtest.h>

namespace forms {
namespace {

using Kind = FormValue::Kind;

TEST(FormText, ReadsComponentsPropertiesAndEveryKindOfValue) {
    FormDescription d = ParseFormText(
        "# a comment\n"
        "[Form1: TForm1]\n"
        "  Caption = \"say \\\"hi\\\" \\\\ # not a comment\"\n"
        "Font.Height = -11\n"
        "\n"
        "[Video: TVideoWindow]\r\n"
        "Bounds = 8, 32,384 ,260\n"
        "Anchors = left, top\n"
        "Graph = @FilterGraph1\n"
        "Active = false\n"
        "Mode = gmCapture\n");
    ASSERT_EQ(d.objects.size(), 2u);
    const ObjectDescription& form = d.objects[0];
    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.class_name, "TForm1");
    EXPECT_EQ(form.line, 2);
    EXPECT_EQ(form.properties[0].value.AsString(), "say \"hi\" \\ # not a comment");
    EXPECT_EQ(form.properties[1].name, "Font.Height");
    EXPECT_EQ(form.properties[1].value.AsInt(), -11);

    const ObjectDescription& video = d.objects[1];
    EXPECT_EQ(video.line, 6);
    ASSERT_EQ(video.properties.size(), 5u);
    EXPECT_EQ(video.properties[0].value.AsInts(4), (std::vector<int>{8, 32, 384, 260}));
    EXPECT_EQ(video.properties[1].value.AsIdentifiers(), (std::vector<std::string>{"left", "top"}));
    EXPECT_EQ(video.properties[2].value.kind, Kind::kReference);
    EXPECT_EQ(video.properties[2].value.text, "FilterGraph1");
    EXPECT_FALSE(video.properties[3].value.AsBool());
    EXPECT_EQ(video.properties[4].value.AsIdentifier(), "gmCapture");
    EXPECT_EQ(video.properties[4].line, 11);
}

TEST(FormText, NamesTheLineOfEachFault) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, "empty"},
        {"# only a comment\n", 0, "empty"},
        {"Caption = \"x\"\n", 1, "before the first"},
        {"[Form1 TForm1]\n", 1, "[Name: Class]"},
        {"[Form1: TForm1\n", 1, "ends with"},
        {"[1Form: TForm1]\n", 1, "bad component name"},
        {"[Form1: T-Form]\n", 1, "bad class name"},
        {"[Form1: TForm1]\n[A: TLabel]\n[A: TEdit]\n", 3, "second component named \"A\""},
        {"[Form1: TForm1]\nCaption \"x\"\n", 2, "Property = value"},
        {"[Form1: TForm1]\n= 4\n", 2, "bad property name"},
        {"[Form1: TForm1]\nFont..Name = \"x\"\n", 2, "bad property name"},
        {"[Form1: TForm1]\nLeft = 1\nLeft = 2\n", 3, "given twice"},
        {"[Form1: TForm1]\nCaption = \"open\n", 2, "unterminated"},
        {"[Form1: TForm1]\nCaption = \"a\\nb\"\n", 2, "escaped"},
        {"[Form1: TForm1]\nLeft =\n", 2, "missing value"},
        {"[Form1: TForm1]\nLeft = 12ab\n", 2, "bad integer"},
        {"[Form1: TForm1]\nLeft = -\n", 2, "bad integer"},
        {"[Form1: TForm1]\nLeft = 99999999999999999999999\n", 2, "bad integer"},
        {"[Form1: TForm1]\nBounds = 1 2\n", 2, "\",\" between"},
        {"[Form1: TForm1]\nBounds = 1, \n", 2, "missing value"},
        {"[Form1: TForm1]\nGraph = @\n", 2, "component name"},
        {"[Form1: TForm1]\nColor = $ff\n", 2, "unexpected character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseFormText(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const FormError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (c.line > 0) {
                EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos);
            }
        }
    }
}

TEST(FormText, TypedAccessRefusesOtherKinds) {
    FormDescription d = ParseFormText("[F: T]\nA = 1\nB = \"t\"\nC = 1, 2\nD = 3000000000\nE = 1, x\n");
    const auto& p = d.objects[0].properties;
    EXPECT_THROW(p[0].value.AsString(), FormError);
    EXPECT_THROW(p[0].value.AsBool(), FormError);
    EXPECT_THROW(p[1].value.AsInt(), FormError);
    EXPECT_THROW(p[1].value.AsIdentifiers(), FormError);
    EXPECT_THROW(p[2].value.AsInts(4), FormError);
    EXPECT_THROW(p[3].value.AsInt(), FormError);
    EXPECT_THROW(p[4].value.AsInts(2), FormError);
    EXPECT_EQ(p[0].value.AsInts(1), std::vector<int>{1});
}

}  // namespace
}  // namespace forms
