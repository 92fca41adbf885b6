#include "platform/forms/form_builder.h"

#include <gtest/gtest.h>

namespace forms {
namespace {

using Log = std::vector<std::string>;

// A component with a few properties of each kind, writing what happens to it into a shared log.
class Part : public TComponent {
public:
    Part(Log& log, bool control) : log_(log), control_(control) {}
    ~Part() override { log_.push_back("destroy " + Name()); }

    bool SetProperty(const std::string& name, const FormValue& value, ReadContext& context) override {
        if (name == "Count")
            count = value.AsInt();
        else if (name == "Caption")
            caption = value.AsString();
        else if (name == "Link") {
            link = &context.Resolve(value);
            log_.push_back(Name() + " links " + link->Name());
        } else if (name == "OnClick")
            OnClick = context.Handler<TNotifyEvent>(value);
        else
            return TComponent::SetProperty(name, value, context);
        return true;
    }
    void Loaded() override { log_.push_back("loaded " + Name()); }
    bool IsControl() const override { return control_; }

    int count = 0;
    std::string caption;
    TComponent* link = nullptr;
    TNotifyEvent OnClick;

private:
    Log& log_;
    bool control_;
};

class Other : public TComponent {};

class TestForm : public TComponent {
public:
    ~TestForm() override { DestroyComponents(); }

    void Clicked(TComponent* sender) { clicks.push_back(sender); }
    void Closing(TComponent*, TCloseAction& action) { action = TCloseAction::caNone; }

    const std::vector<PublishedMethod>& PublishedMethods() const override {
        static const std::vector<PublishedMethod> methods = {Method("Clicked", &TestForm::Clicked),
                                                             Method("Closing", &TestForm::Closing)};
        return methods;
    }
    const std::vector<PublishedField>& PublishedFields() const override { return fields; }
    void Loaded() override { log.push_back("loaded form"); }

    Log log;
    std::vector<TComponent*> clicks;
    Part* Button = nullptr;
    std::vector<PublishedField> fields = {Field("Button", &TestForm::Button)};
};

FormClasses TestClasses(Log& log) {
    FormClasses classes;
    classes.Register("TPart", [&log](TComponent&) { return std::make_unique<Part>(log, true); });
    classes.Register("TPlain", [&log](TComponent&) { return std::make_unique<Part>(log, false); });
    classes.Register("TOther", [](TComponent&) { return std::make_unique<Other>(); });
    return classes;
}

const char* const kGood =
    "[Main: TestForm]\n"
    "[Label: TPart]\n"
    "Caption = \"URL\"\n"
    "[Button: TPart]\n"
    "Count = 3\n"
    "Link = @Graph\n"
    "OnClick = Clicked\n"
    "[Graph: TPlain]\n"
    "Link = @Main\n";

TEST(FormReader, CreatesInOrderResolvesLaterComponentsAndBindsHandlersAndFields) {
    TestForm form;
    ReadForm(form, "TestForm", kGood, TestClasses(form.log));

    EXPECT_EQ(form.Name(), "Main");
    std::vector<TComponent*> parts = form.Components();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->Name(), "Label");
    EXPECT_EQ(parts[2]->Name(), "Graph");
    ASSERT_EQ(form.Button, parts[1]);
    EXPECT_EQ(form.Button->count, 3);
    EXPECT_EQ(form.Button->link, parts[2]);
    EXPECT_EQ(static_cast<Part*>(parts[2])->link, &form);
    EXPECT_EQ(form.log, (Log{"Button links Graph", "Graph links Main", "loaded Label", "loaded Button",
                             "loaded Graph", "loaded form"}));

    ASSERT_TRUE(form.Button->OnClick);
    form.Button->OnClick(form.Button);
    EXPECT_EQ(form.clicks, std::vector<TComponent*>{form.Button});
}

TEST(FormReader, DestroysControlsNewestFirstThenTheOtherComponents) {
    Log log;
    {
        TestForm form;
        ReadForm(form, "TestForm",
                 "[Main: TestForm]\n[Label: TPart]\n[Button: TPart]\n[Graph: TPlain]\n[Edit: TPart]\n",
                 TestClasses(log));
    }
    std::erase_if(log, [](const std::string& entry) { return !entry.starts_with("destroy"); });
    EXPECT_EQ(log, (Log{"destroy Edit", "destroy Button", "destroy Label", "destroy Graph"}));
}

TEST(FormReader, ReportsEachFaultWithItsLine) {
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"[Main: TForm9]\n", 1, "not TestForm"},
        {"[Main: TestForm]\n[Button: TPart]\n[X: TNoSuchThing]\n", 3, "unknown class \"TNoSuchThing\""},
        {"[Main: TestForm]\n[Button: TPart]\nColour = 3\n", 3, "TPart has no property \"Colour\""},
        {"[Main: TestForm]\nWidth = 3\n[Button: TPart]\n", 2, "TestForm has no property \"Width\""},
        {"[Main: TestForm]\n[Button: TPart]\nCount = \"three\"\n", 3, "Button.Count: expects an integer"},
        {"[Main: TestForm]\n[Button: TPart]\nOnClick = Clicke\n", 3, "no published method \"Clicke\""},
        {"[Main: TestForm]\n[Button: TPart]\nOnClick = Closing\n", 3, "does not fit"},
        {"[Main: TestForm]\n[Button: TPart]\nLink = @Nobody\n", 3, "no component named \"Nobody\""},
        {"[Main: TestForm]\n[Button: TPart]\nName = Other\n", 3, "Name differs"},
        {"[Main: TestForm]\n[Label: TPart]\n", 0, "no component \"Button\""},
        {"[Main: TestForm]\n[Button: TOther]\n", 2, "not of the field's class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestForm form;
        try {
            ReadForm(form, "TestForm", c.text, TestClasses(form.log));
            ADD_FAILURE() << "read";
        } catch (const FormError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Whatever was created before the fault goes with the form (AddressSanitizer checks).
    }
}

TEST(FreeNotification, EitherSideMayGoFirst) {
    struct Watcher : TComponent {
        std::vector<TComponent*> removed;
        void Notification(TComponent* c, TOperation op) override {
            if (op == TOperation::opRemove) removed.push_back(c);
        }
    };
    auto watched = std::make_unique<Other>();
    auto watcher = std::make_unique<Watcher>();
    TComponent* watched_address = watched.get();
    watched->FreeNotification(watcher.get());
    watched.reset();
    EXPECT_EQ(watcher->removed, std::vector<TComponent*>{watched_address});

    // The watcher going first must leave no dangling entry behind in the watched component.
    watched = std::make_unique<Other>();
    watched->FreeNotification(watcher.get());
    watcher.reset();
    watched.reset();
}

}  // namespace
}  // namespace forms
