// The one list of the tool's commands. A new command is a file that defines
// its Command and a Make function, declared and listed here.
#include "app.h"

namespace tavrin_tool {

std::unique_ptr<Command> MakeDemoCommand();
std::unique_ptr<Command> MakeKeyCommand();
std::unique_ptr<Command> MakeObjectCommand();
std::unique_ptr<Command> MakeFetchCompatibleCommand();
std::unique_ptr<Command> MakeURLsRequestCommand();
std::unique_ptr<Command> MakeFetchRequestCommand();
std::unique_ptr<Command> MakeBatchRequestCommand();
std::unique_ptr<Command> MakeDecodeCommand();
std::unique_ptr<Command> MakeMergeCommand();
std::unique_ptr<Command> MakeDownloadCommand();
std::unique_ptr<Command> MakeGetCommand();

std::vector<std::unique_ptr<Command>> AllCommands() {
    std::vector<std::unique_ptr<Command>> all;
    all.push_back(MakeDemoCommand());
    all.push_back(MakeKeyCommand());
    all.push_back(MakeObjectCommand());
    all.push_back(MakeFetchCompatibleCommand());
    all.push_back(MakeURLsRequestCommand());
    all.push_back(MakeFetchRequestCommand());
    all.push_back(MakeBatchRequestCommand());
    all.push_back(MakeDecodeCommand());
    all.push_back(MakeMergeCommand());
    all.push_back(MakeDownloadCommand());
    all.push_back(MakeGetCommand());
    return all;
}

}  // namespace tavrin_tool
