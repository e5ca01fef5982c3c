/*
 * Holds the window's layout, starting state and event bindings as one constant table. TForm1's
 * constructor hands each settings entry to the matching control and wraps each handler pointer in
 * a lambda that calls it on the form, so a handler set here takes effect without touching the
 * constructor.
 */
#include "Unit1Form.h"

#include "Unit1.h"

using vcl::TAlignment;
using vcl::TEllipsisPosition;
using vcl::TFormBorderStyle;
using vcl::TPosition;

// Entries must stay in the order TForm1Description declares them, as designated initializers
// require. The buttons form two columns: 16 + 75 ends at 91, and 112 + 75 ends at 187, leaving the
// same 16 margin in the 203 width. Button4 starts disabled because its handler needs a held
// database; Button1Click enables it.
const TForm1Description Form1Description{
    .Form1 = {.Name = "Form1",
              .Bounds = {.Left = 193, .Top = 111, .Width = 203, .Height = 93},
              .Caption = " Tolvane",
              .BorderStyle = TFormBorderStyle::Dialog,
              .Position = TPosition::ScreenCenter,
              .FontName = "MS Sans Serif",
              .FontHeight = -11},
    .OnCreate = &TForm1::FormCreate,
    .OnDestroy = &TForm1::FormDestroy,
    .Label1 = {.Name = "Label1",
               .Bounds = {.Left = 0, .Top = 72, .Width = 203, .Height = 17},
               .Caption = "",
               .Alignment = TAlignment::Center,
               .AutoSize = false,
               // A long output folder: the count and the folder's end stay.
               .EllipsisPosition = TEllipsisPosition::Middle},
    .Button1 = {.Name = "Button1",
                .Bounds = {.Left = 16, .Top = 8, .Width = 75, .Height = 25},
                .Caption = "Source",
                .Enabled = true,
                .TabOrder = 0},
    .Button1OnClick = &TForm1::Button1Click,
    .Button2 = {.Name = "Button2",
                .Bounds = {.Left = 112, .Top = 8, .Width = 75, .Height = 25},
                .Caption = "Bodylist",
                .Enabled = true,
                .TabOrder = 1},
    .Button2OnClick = &TForm1::Button2Click,
    .Button3 = {.Name = "Button3",
                .Bounds = {.Left = 16, .Top = 40, .Width = 75, .Height = 25},
                .Caption = "Colorlist",
                .Enabled = false,
                .TabOrder = 2},
    .Button3OnClick = &TForm1::Button3Click,
    .Button4 = {.Name = "Button4",
                .Bounds = {.Left = 112, .Top = 40, .Width = 75, .Height = 25},
                .Caption = "Extract",
                .Enabled = false,
                .TabOrder = 3},
    .Button4OnClick = &TForm1::Button4Click,
    .OpenDialog1 = {.Name = "OpenDialog1", .Filter = "All Files|*.*"},
    .FolderDialog1 = {.Name = "FolderDialog1"},
};
