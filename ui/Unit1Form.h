// The form description of Form1: every object's position, size, caption and
// settings, and the handlers bound to its events, in one table.
#pragma once

#include "Forms.h"

class TForm1;

using TForm1Handler = void (TForm1::*)();

struct TForm1Description {
    vcl::TFormSettings Form1;
    TForm1Handler OnCreate;
    TForm1Handler OnDestroy;
    vcl::TLabelSettings Label1;
    vcl::TButtonSettings Button1;
    TForm1Handler Button1OnClick;
    vcl::TButtonSettings Button2;
    TForm1Handler Button2OnClick;
    vcl::TButtonSettings Button3;
    TForm1Handler Button3OnClick;
    vcl::TButtonSettings Button4;
    TForm1Handler Button4OnClick;
    vcl::TOpenDialogSettings OpenDialog1;
    vcl::TFolderDialogSettings FolderDialog1;
};

extern const TForm1Description Form1Description;
