#include "Unit1.h"

#include "BodyList.h"
#include "Extraction.h"
#include "Folders.h"
#include "Paths.h"
#include "SourceFile.h"
#include "SysUtils.h"
#include "Unit1Form.h"

TForm1* Form1 = nullptr;

namespace {

std::string Count(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

TForm1::TForm1()
    : vcl::TForm(Form1Description.Form1), Button1(*this, Form1Description.Button1),
      Button2(*this, Form1Description.Button2), Label1(*this, Form1Description.Label1),
      OpenDialog1(*this, Form1Description.OpenDialog1), Button3(*this, Form1Description.Button3),
      Button4(*this, Form1Description.Button4),
      FolderDialog1(*this, Form1Description.FolderDialog1) {
    const TForm1Description& d = Form1Description;
    OnCreate = [this, h = d.OnCreate] { (this->*h)(); };
    OnDestroy = [this, h = d.OnDestroy] { (this->*h)(); };
    Button1.OnClick = [this, h = d.Button1OnClick] { (this->*h)(); };
    Button2.OnClick = [this, h = d.Button2OnClick] { (this->*h)(); };
    Button3.OnClick = [this, h = d.Button3OnClick] { (this->*h)(); };
    Button4.OnClick = [this, h = d.Button4OnClick] { (this->*h)(); };
}

void TForm1::FormCreate() {
    const std::string path = vcl::ExecutablePath();
    if (path.empty()) {
        vcl::ShowMessage("Can't Get Path");
        vcl::Application->Terminate();
        return;
    }
    ExeDir = std::string(vcl::FolderOf(path));
    Label1.SetCaption("Pick a database with Source");
}

void TForm1::FormDestroy() {
    SourceData.Release();
    BodyText.Release();
}

void TForm1::Button1Click() {
    OpenDialog1.Title = "Pick usedcar database";
    OpenDialog1.FileName = ".usedcar.in";
    if (!OpenDialog1.Execute()) {
        return;
    }
    const LoadOutcome outcome = LoadSource(OpenDialog1.FileName, SourceData);
    if (outcome.Status == LoadStatus::Loaded) {
        SourceName = std::string(vcl::FileNameOf(OpenDialog1.FileName));
        SourcePath = OpenDialog1.FileName;
        Label1.SetCaption(SourceName + " loaded");
    } else if (SourceData.Held()) {
        // A failed open or seek keeps what was held.
        Label1.SetCaption(SourceName + " still loaded");
    } else {
        Label1.SetCaption("No database loaded");
    }
    // Extract is enabled exactly while a checked database is held: a failed
    // read or type check has released the new buffer.
    Button4.SetEnabled(SourceData.Held());
    if (outcome.Status != LoadStatus::Loaded) {
        vcl::ShowMessage(outcome.Message);
    }
    if (outcome.Status == LoadStatus::Fatal) {
        vcl::Application->Terminate();
    }
}

void TForm1::Button2Click() {
    OpenDialog1.Title = "Pick Bodylist";
    OpenDialog1.FileName = "body.txt";
    if (!OpenDialog1.Execute()) {
        return;
    }
    const LoadOutcome outcome = LoadBodyList(OpenDialog1.FileName, BodyText);
    if (outcome.Status == LoadStatus::Loaded) {
        BodyName = std::string(vcl::FileNameOf(OpenDialog1.FileName));
        BodyPath = OpenDialog1.FileName;
        Label1.SetCaption("Names from " + BodyName);
    } else if (BodyText.Held()) {
        Label1.SetCaption("Names still from " + BodyName);
    } else {
        Label1.SetCaption("No body list loaded");
    }
    if (outcome.Status != LoadStatus::Loaded) {
        vcl::ShowMessage(outcome.Message);
    }
    if (outcome.Status == LoadStatus::Fatal) {
        vcl::Application->Terminate();
    }
}

void TForm1::Button4Click() {
    // Beside the program where it can go there; otherwise into a folder asked
    // for once and kept until the program ends. Cancel leaves all as it was.
    std::string outputDir = ChosenOutput;
    if (outputDir.empty()) {
        if (!vcl::IsSystemProgramFolder(ExeDir) && vcl::FolderWritable(ExeDir)) {
            outputDir = ExeDir;
        } else {
            FolderDialog1.Title = "Pick output folder";
            FolderDialog1.Folder = std::string(vcl::FolderOf(SourcePath));
            if (!FolderDialog1.Execute()) {
                return;
            }
            ChosenOutput = vcl::AsFolder(FolderDialog1.Folder);
            outputDir = ChosenOutput;
        }
    }
    const bool besideProgram = ChosenOutput.empty();

    Button1.SetEnabled(false);
    Button2.SetEnabled(false);
    Button3.SetEnabled(false);
    Button4.SetEnabled(false);
    const std::string caption = Button4.Caption().substr(0, 19);
    Button4.SetCaption("Doing");
    Label1.SetCaption("Writing the section files");

    // A database or body list among the files the run would replace is
    // refused before anything is written, as on the command line.
    RunInputs inputs;
    inputs.Add(SourcePath, "database");
    if (BodyText.Held()) {
        inputs.Add(BodyPath, "body list");
    }
    const RunOutcome outcome = ExtractSections(outputDir, SourceData, BodyText, {}, inputs);
    if (outcome.Status == RunStatus::Failed) {
        // The run stops here: only closing the window remains.
        Label1.SetCaption("Extraction failed");
        vcl::ShowMessage(outcome.Message);
        return;
    }
    if (outcome.Status == RunStatus::Completed) {
        Label1.SetCaption(Count(outcome.FilesWritten, "file", "files") + " written" +
                          (besideProgram ? "" : " to " + outputDir));
    } else {
        // A damaged database: nothing was written and it is no longer held.
        Label1.SetCaption("Nothing written");
    }
    Button1.SetEnabled(true);
    Button2.SetEnabled(true);
    Button4.SetEnabled(SourceData.Held());
    Button4.SetCaption(caption);
    // The disabled buttons took the focus with them; a new run starts at
    // Source.
    Button1.SetFocus();
    if (outcome.Status == RunStatus::Rejected) {
        vcl::ShowMessage(outcome.Message);
    }
}

void TForm1::Button3Click() {}
