// The program's message texts, keyed by their string numbers. Texts are plain UTF-8 with the
// placeholders the callers fill ("%1" for Qt-style arguments, printf formats where the number says
// so). Read-only; safe from any thread.
#pragma once

enum StringId : int {
    IDS_TOOLBAR_STANDARD = 124,
    IDS_CANT_CREATE_IMAGE = 126,
    IDS_NO_FILE = 132,
    IDS_CROP_INFO = 135,
    IDS_REF_POINT_METHOD_INFO = 142,
    IDS_CANT_CREATE_RESULT = 148,
    IDS_SEARCH_CANCELED = 150,
    IDS_REF_POINTS_NOT_FOUND = 151,
    IDS_CANT_SELECT_REF_POINTS = 152,
    IDS_FIND_REF_POINTS_TIME = 153, // printf: elapsed seconds
    IDS_MEMORY_ALLOCATION_ERROR = 155,
    IDS_TRUECOLOR_GIF = 157,
    IDS_SAVE_CHANGES = 158, // %1: the pane's title
    IDS_OPEN_FIRST_IMAGE = 168,
    IDS_OPEN_SECOND_IMAGE = 169,
    IDS_SAVE_AS_PNG = 175,
    IDS_APP_TITLE = 57344,
    IDS_MICRO_VIEW_POINT1 = 136,
    IDS_MICRO_VIEW_POINT2 = 137,
    IDS_NO_POINT1 = 138,
    IDS_NO_POINT2 = 139,
    IDS_NO_IMAGE1 = 140,
    IDS_NO_IMAGE2 = 141,
    IDS_DEMO_PHOTO_TASK = 173,
};

struct CStringEntry {
    int m_nId;
    const char* m_pszText;
};

inline constexpr CStringEntry g_stringTable[] = {
    {IDS_TOOLBAR_STANDARD, "Standard"},
    {IDS_CANT_CREATE_IMAGE, "Error! Can't create image."},
    {IDS_NO_FILE, "No File"},
    {IDS_CROP_INFO, "Resize and position the crop rectangle then do Double-click on it."},
    {IDS_REF_POINT_METHOD_INFO, "Please use double click for setting reference point position."},
    {IDS_CANT_CREATE_RESULT, "Can't create resulting image"},
    {IDS_SEARCH_CANCELED, "Search of reference points was canceled by user!"},
    {IDS_REF_POINTS_NOT_FOUND, "Can't found reference points! You may try to set reference points manually."},
    {IDS_CANT_SELECT_REF_POINTS, "Can't select reference points!"},
    {IDS_FIND_REF_POINTS_TIME, "Find ref. points time = %5.2lf sec"},
    {IDS_MEMORY_ALLOCATION_ERROR, "Memory allocation error!"},
    {IDS_TRUECOLOR_GIF, "Sorry, but the program can't save this image as TrueColor GIF."},
    {IDS_SAVE_CHANGES, "Save changes to the \"%1\" before closing?"},
    {IDS_OPEN_FIRST_IMAGE, "Open 1'st image"},
    {IDS_OPEN_SECOND_IMAGE, "Open 2'nd image"},
    {IDS_SAVE_AS_PNG, "This image have a transparency channel which may be saved only in PNG format. "
                      "Would you like to save the image as PNG?"},
    // The caption of message boxes: the product's name, as in the menu entry and the About box. The
    // settings file keeps the older title "Quiltmere 4.0" in its name (OptionsStore).
    {IDS_APP_TITLE, "Quiltmere Panorama"},
    {IDS_MICRO_VIEW_POINT1, "Micro View - select 1'st reference point"},
    {IDS_MICRO_VIEW_POINT2, "Micro View - select 2'nd reference point"},
    {IDS_NO_POINT1, "No 1'st reference point"},
    {IDS_NO_POINT2, "No 2'nd reference point"},
    {IDS_NO_IMAGE1, "No 1'st image"},
    {IDS_NO_IMAGE2, "No 2'nd image"},
    {IDS_DEMO_PHOTO_TASK, "Stitch photopano from 3 images"},
};

// The text of string `nId`; an empty text for a number the table does not hold.
constexpr const char* LoadString(int nId) {
    for (const CStringEntry& entry : g_stringTable)
        if (entry.m_nId == nId) return entry.m_pszText;
    return "";
}
