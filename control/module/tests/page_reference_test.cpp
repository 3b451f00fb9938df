// The page authors' reference (control/README.md) against the compiled-in type information, both
// ways: every method and event it lists exists with the same dispatch id, arguments (names, types,
// order) and result, and every one the control has is listed; the identities it gives are the
// control's; and its example page calls only methods that exist, with their argument counts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "control/module/kestrin_web_ids.h"
#include "control/module/kestrin_web_type_info.h"

namespace {

namespace com = platform::com;
namespace m = control::module;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string kReferencePath = std::string(CAMSUITE_SOURCE_DIR) + "/control/README.md";
const std::string kExamplePath =
    std::string(CAMSUITE_SOURCE_DIR) + "/control/examples/live-view.html";

// The reference's words for the automation types; "—" where there is no argument or result.
std::string TypeWord(com::VarType type) {
    switch (type) {
        case com::VarType::kI4:
            return "long";
        case com::VarType::kBool:
            return "BOOL";
        case com::VarType::kBstr:
            return "BSTR";
        case com::VarType::kEmpty:
            return "—";
        default:
            return "?";
    }
}

// "BSTR IPAD, long Port" as the reference writes a list of arguments.
std::string ArgumentsText(const std::vector<com::ParamDesc>& params) {
    if (params.empty()) {
        return "—";
    }
    std::string text;
    for (const com::ParamDesc& p : params) {
        text += (text.empty() ? "" : ", ") + TypeWord(p.type) + " " + p.name;
    }
    return text;
}

struct Listed {
    std::string id;
    std::string arguments;
    std::string result;
};

// The rows of the section headed `heading` that name a member in backticks: the member's name to
// the cells around it. Table rows before the next heading of the same level count.
std::vector<std::vector<std::string>> SectionRows(const std::string& text,
                                                  const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == heading;
            continue;
        }
        if (!inside || line.rfind("| ", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream parts(line.substr(1));
        while (std::getline(parts, cell, '|')) {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Name in backticks, alone in its cell, to what the row says of it.
std::map<std::string, std::vector<std::string>> Members(const std::string& text,
                                                        const std::string& heading,
                                                        size_t nameColumn) {
    std::map<std::string, std::vector<std::string>> members;
    static const std::regex kName("`([A-Za-z_][A-Za-z0-9_]*)`");
    for (const std::vector<std::string>& row : SectionRows(text, heading)) {
        std::smatch match;
        if (row.size() > nameColumn && std::regex_match(row[nameColumn], match, kName)) {
            EXPECT_EQ(members.count(match[1]), 0u) << match[1] << " is listed twice";
            members[match[1]] = row;
        }
    }
    return members;
}

TEST(PageReference, EveryMethodWithItsIdArgumentsAndResultBothWays) {
    const std::string reference = ReadText(kReferencePath);
    ASSERT_FALSE(reference.empty()) << kReferencePath;
    // id | method | arguments | result | what it does
    auto listed = Members(reference, "## Methods", 1);
    const com::InterfaceInfo& info = m::KestrinWebDispatchInfo();
    EXPECT_EQ(info.funcs.size(), 45u);  // the 44 methods and AboutBox
    for (const com::FuncDesc& func : info.funcs) {
        SCOPED_TRACE(func.name);
        auto row = listed.find(func.name);
        if (row == listed.end()) {
            ADD_FAILURE() << func.name << " is not in the reference";
            continue;
        }
        ASSERT_GE(row->second.size(), 4u);
        EXPECT_EQ(row->second[0], std::to_string(func.id));
        EXPECT_EQ(row->second[2], ArgumentsText(func.params));
        EXPECT_EQ(row->second[3], TypeWord(func.result));
        listed.erase(row);
    }
    for (const auto& [name, row] : listed) {
        ADD_FAILURE() << name << " is in the reference but the control has no such method";
    }
}

TEST(PageReference, TheEventWithItsArgumentsBothWays) {
    const std::string reference = ReadText(kReferencePath);
    // event | arguments
    auto listed = Members(reference, "## The event", 0);
    for (const com::FuncDesc& event : m::KestrinWebEventInfo().funcs) {
        auto row = listed.find(event.name);
        if (row == listed.end()) {
            ADD_FAILURE() << event.name << " is not in the reference";
            continue;
        }
        ASSERT_GE(row->second.size(), 2u);
        EXPECT_EQ(row->second[1], ArgumentsText(event.params)) << event.name;
        listed.erase(row);
    }
    for (const auto& [name, row] : listed) {
        ADD_FAILURE() << name << " is in the reference but the control has no such event";
    }
}

TEST(PageReference, TheIdentitiesAPageNames) {
    const std::string reference = ReadText(kReferencePath);
    std::map<std::string, std::string> names;
    for (const std::vector<std::string>& row :
         SectionRows(reference, "## Naming the control on a page")) {
        if (row.size() >= 2) {
            names[row[0]] = row[1];
        }
    }
    const std::string clsid = com::GuidToString(m::kClsidKestrinWeb).substr(1, 36);  // no braces
    EXPECT_EQ(names["CLSID"], "`" + clsid + "`");
    EXPECT_EQ(names["ProgID"], std::string("`") + m::kProgIdControl + "`");
    // The example in the text and the example page name it the same way.
    const std::string classid = "classid=\"clsid:" + clsid + "\"";
    EXPECT_NE(reference.find(classid), std::string::npos);
    EXPECT_NE(ReadText(kExamplePath).find(classid), std::string::npos);
}

// The arguments of the call whose "(" is at open: how many, or -1 when it does not close.
int ArgumentCount(const std::string& text, size_t open) {
    int depth = 0;
    int commas = 0;
    bool any = false;
    char quote = 0;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                return any ? commas + 1 : 0;
            }
        } else if (c == ',' && depth == 1) {
            ++commas;
        }
        if (depth >= 1 && i > open && c != ' ' && c != '\n') {
            any = true;
        }
    }
    return -1;
}

TEST(PageReference, TheExamplePageCallsOnlyWhatTheControlHas) {
    const std::string page = ReadText(kExamplePath);
    ASSERT_FALSE(page.empty()) << kExamplePath;
    static const std::regex kCall(R"(\bcam\.([A-Za-z_]+)\()");
    const com::InterfaceInfo& info = m::KestrinWebDispatchInfo();
    size_t calls = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), kCall);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name == "attachEvent") {
            continue;  // the host's, not the control's
        }
        ++calls;
        const com::FuncDesc* func = nullptr;
        for (const com::FuncDesc& f : info.funcs) {
            func = f.name == name ? &f : func;
        }
        if (func == nullptr) {
            ADD_FAILURE() << "the example page calls " << name << ", which the control lacks";
            continue;
        }
        const size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
        EXPECT_EQ(ArgumentCount(page, open), static_cast<int>(func->params.size())) << name;
    }
    EXPECT_GE(calls, 8u);
    // The event it attaches to is the control's.
    EXPECT_NE(page.find("attachEvent(\"" + m::KestrinWebEventInfo().funcs.at(0).name + "\""),
              std::string::npos);
}

}  // namespace
