// The mark-up values the GPNV table starts with: the source-types document and
// the resource pages the media center shows as MMI dialogs. Each is one line
// of text; XML comments in the MCML pages carry no behaviour.
#include "driver/pbda/gpnv/gpnv_pages.h"

// The source types the media center offers for this tuner (297 characters).
const WCHAR kGPNVSourceTypesValue[] =
    u"<SourceTypes><SourceType TuningSpaceUniqueName=\"DVB-T\"><HeadendType id=\"DVBt\" name=\"Digi"
    u"tal Antenna (DMB-TH)\" /><NetworkType id=\"216C62DF-6D7F-4E9A-8571-05F14EDB766A\" name=\"DVB"
    u"-T\" /><VideoSource id=\"21d902d3-3912-4fe1-a0c9-2fece42efa51\" name=\"PBDA-BDA Antenna DMB-"
    u"TH\" /></SourceType></SourceTypes>";

// The HTML test page (176 characters).
const WCHAR kGPNVTestPageHtml[] =
    u"<html> <body>Default MMI message from the PBDA-DU RADedod<br> <button defaultFocus=\"true"
    u"\" href=\"MoreInfo.html\">More Info</button> <button href=\"\">Close</button> </body> "
    u"</html>";

// The HTML more-information page (372 characters).
const WCHAR kGPNVMoreInfoHtml[] =
    u"<html> <body>Start Up and Unicode Text button will only work if the actually html files "
    u"existed inside the PBDDA-KS device.<br> <BUTTON href=\"startup.html\" onclick=\"window.navi"
    u"gate(event.srcElement.href)\">Start Up</BUTTON> <BUTTON href=\"UnicodeText.html\" onclick=\""
    u"window.navigate(event.srcElement.href)\">Unicode Text</BUTTON> <BUTTON href=\"\">Close</BUT"
    u"TON> </body> </html>";

// The setup page: it sends the media center to the setup file of the command folder
// (240 characters).
const WCHAR kGPNVSetupRedirectMcml[] =
    u"<Mcml xmlns=\"http://schemas.microsoft.com/2008/mcml\"><UI Name=\"ColorFill\"><Rules><Rule><"
    u"Actions><Navigate Source=\"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/GPNVSCMD.do?cmd=LF"
    u"ILE;filename=Setup.mcml\" /></Actions></Rule></Rules></UI></Mcml>";

// The long MCML pages are one template: a page with its first and second
// line of text and its row of buttons. The template declares the page's UI
// (two lines of text above the buttons; each command sets the session result
// and closes the application) and the button's UI.
#define MCML_PAGE_HEAD                                                                         \
    u"<Mcml xmlns=\"http://schemas.microsoft.com/2006/mcml\" xmlns:cor=\"assembly://MSCor"     \
    u"Lib/System\" xmlns:addin=\"assembly://Microsoft.MediaCenter/Microsoft.MediaCenter."      \
    u"Hosting\" xmlns:me=\"Me\"><!-- A page of the tuner's PBDA services. The media cente"     \
    u"r shows it in an MMI dialog, and the dialog ends when one of the buttons below e"        \
    u"nds the session. The page holds two UI elements: the page itself and the button "        \
    u"it uses. Only the texts and the rows of buttons differ from one page to the next"        \
    u"; anything else is common to the diagnostics and test pages. --><UI Name=\"FirstR"       \
    u"unPage\"><!-- The title font serves both lines of text. --><Properties><Font Name"       \
    u"=\"TitleFont\" FontName=\"Segoe Media Center Semibold\" FontSize=\"20\" FontStyle=\"Bol" \
    u"d\"/></Properties><!-- The host leads to the application context; SessionResult t"       \
    u"ells the media center how the page was left: 0 finished, 2 cancelled. --><Locals"        \
    u"><addin:AddInHost Name=\"AddInHost\"/><Command Name=\"Cancel\" Description=\"Cancel\"/"  \
    u"><Command Name=\"Finish\" Description=\"Finish\"/><cor:Int32 Name=\"SessionResult\" In"  \
    u"t32=\"0\"/></Locals><!-- Each command sets the session result and closes the appli"      \
    u"cation. --><Rules><Changed Source=\"[Cancel.Invoked]\"><Actions><Set Target=\"[Sess"     \
    u"ionResult]\" Value=\"2\"/><Invoke Target=\"[AddInHost.ApplicationContext.CloseApplic"    \
    u"ation]\"/></Actions></Changed><Changed Source=\"[Finish.Invoked]\"><Actions><Set Ta"     \
    u"rget=\"[SessionResult]\" Value=\"0\"/><Invoke Target=\"[AddInHost.ApplicationContext."   \
    u"CloseApplication]\"/></Actions></Changed><Default Target=\"[Accessible.Name]\" Valu"     \
    u"e=\"Diagnostics\"/><Default Target=\"[Accessible.Role]\" Value=\"Pane\"/></Rules><!-- "  \
    u"Two lines of text above a row of buttons. --><Content><Panel Name=\"MainPage\" Mar"      \
    u"gins=\"73, 139, 50, 0\"><Layout><FlowLayout Orientation=\"Vertical\"/></Layout><Chil"    \
    u"dren><Text Content=\""

// Closes the first Text element's Content attribute, styles it white in the title font, and opens
// the second Text's Content attribute, so the page's second argument lands inside that attribute.
#define MCML_PAGE_BETWEEN_TEXTS u"\" Color=\"TVWhite\" Font=\"[TitleFont]\"/><Text Content=\""

// Closes the second text the same way and opens the Buttons panel, a horizontal flow at margins
// 200, 439, 50, 0; the button elements spliced in after this become its children, laid out left to
// right in the order given.
#define MCML_PAGE_BEFORE_BUTTONS                                                                \
    u"\" Color=\"TVWhite\" Font=\"[TitleFont]\"/><Panel Name=\"Buttons\" Margins=\"200, 439, 5" \
    u"0, 0\"><Layout><FlowLayout Orientation=\"Horizontal\"/></Layout><Children>"

// Closes the Buttons panel, the MainPage panel and the page UI, then declares the SimpleButton UI
// that the button elements use as me:SimpleButton. A button shows its command's Description as its
// label, which is why the head gives the Cancel and Finish commands those words as descriptions.
#define MCML_PAGE_TAIL                                                                          \
    u"</Children></Panel></Children></Panel></Content></UI><!-- A button: a coloured f"         \
    u"rame around the name of its command. It follows the focus of the mouse and of th"         \
    u"e remote control and shows when it is pressed. --><UI Name=\"SimpleButton\"><Prope"       \
    u"rties><ICommand Name=\"Command\" ICommand=\"$Required\"/><Color Name=\"BackgroundColo"    \
    u"r\" Color=\"DimGray\"/><Color Name=\"BackgroundFocusedColor\" Color=\"DarkGray\"/><Colo"  \
    u"r Name=\"BackgroundHoverColor\" Color=\"PaleGoldenrod\"/><Color Name=\"BackgroundPres"    \
    u"sedColor\" Color=\"White\"/><Color Name=\"LabelColor\" Color=\"White\"/><Color Name=\"La" \
    u"belFocusedColor\" Color=\"White\"/><Color Name=\"LabelHoverColor\" Color=\"DimGray\"/><"  \
    u"Color Name=\"LabelPressedColor\" Color=\"Black\"/><Font Name=\"LabelFont\" Font=\"Arial"  \
    u",20\"/></Properties><Locals><ClickHandler Name=\"Clicker\"/></Locals><Rules><Bindin"      \
    u"g Source=\"[Command.Description]\" Target=\"[Label.Content]\"/><Binding Source=\"[Com"    \
    u"mand]\" Target=\"[Clicker.Command]\"/><!-- Pressed, hovered and focused: each state"      \
    u" changes both colours. --><Condition Source=\"[Clicker.Clicking]\" SourceValue=\"tr"      \
    u"ue\"><Actions><Set Target=\"[Background.Content]\" Value=\"[BackgroundPressedColor]\""    \
    u"/><Set Target=\"[Label.Color]\" Value=\"[LabelPressedColor]\"/></Actions></Condition"     \
    u"><Condition Source=\"[Input.MouseFocus]\" SourceValue=\"true\"><Actions><Set Target="     \
    u"\"[Background.Content]\" Value=\"[BackgroundHoverColor]\"/><Set Target=\"[Label.Color"    \
    u"]\" Value=\"[LabelHoverColor]\"/></Actions></Condition><Condition Source=\"[Input.Ke"     \
    u"yFocus]\" SourceValue=\"true\"><Actions><Set Target=\"[Background.Content]\" Value=\"["   \
    u"BackgroundFocusedColor]\"/><Set Target=\"[Label.Color]\" Value=\"[LabelFocusedColor]"     \
    u"\"/></Actions></Condition><!-- For accessibility the button reads as a push butto"        \
    u"n named after its command. --><Binding Source=\"[Clicker.Clicking]\" Target=\"[Acce"      \
    u"ssible.IsPressed]\"/><Binding Source=\"[Input.KeyInteractive]\" Target=\"[Accessible"     \
    u".IsFocusable]\"/><Binding Source=\"[Input.KeyFocus]\" Target=\"[Accessible.IsFocused"     \
    u"]\"/><Binding Source=\"[Command.Description]\" Target=\"[Accessible.Name]\"/><Default"    \
    u" Target=\"[Accessible.DefaultActionCommand]\" Value=\"[Command]\"/><Default Target=\""    \
    u"[Accessible.DefaultAction]\" Value=\"Press\"/><Default Target=\"[Accessible.Role]\" V"    \
    u"alue=\"PushButton\"/></Rules><Content><ColorFill Name=\"Background\" Content=\"[Backg"    \
    u"roundColor]\" Padding=\"5,5,5,5\"><Children><Text Name=\"Label\" Color=\"[LabelColor]\""  \
    u" Font=\"[LabelFont]\"/></Children></ColorFill></Content></UI></Mcml>"

// Adjacent wide literals join at compile time into one array, so every argument must itself be a
// string literal. The two texts go inside double-quoted attributes and must not hold an unescaped
// quote; the buttons go inside the Children of the Buttons panel. The fixed parts come to 4,370
// characters: the diagnostics page adds 47 and 53 characters of text and a 60-character Finish
// button, giving its 4,530.
#define MCML_PAGE(first, second, buttons)                                                \
    MCML_PAGE_HEAD first MCML_PAGE_BETWEEN_TEXTS second MCML_PAGE_BEFORE_BUTTONS buttons \
        MCML_PAGE_TAIL

// Shared by the diagnostics and diagnostics-ready pages, so those two differ only in their
// buttons.
#define MCML_DIAGNOSTICS_TITLE u"Welcome to VurEv for PBDA-KS Diagnostics Page!!"
// With the title this makes 100 characters of text on both diagnostics pages; the test page's two
// texts come to 98, which is why that page is 2 characters shorter.
#define MCML_DIAGNOSTICS_SUBTITLE u"You will go back to the Tv Signal menu (no close MMI)"
// Bound to the head's Finish command, which sets the session result to 0 and closes the
// application; the left margin of 100 offsets it within the row, and the element is 60 characters
// long.
#define MCML_FINISH_BUTTON u"<me:SimpleButton Command=\"[Finish]\" Margins=\"100, 0, 0, 0\"/>"
// Bound to the Cancel command, which leaves with session result 2. Placed before Finish, it stands
// first in the row; its 81 characters are exactly the gap between the diagnostics-ready page and
// the diagnostics page.
#define MCML_CANCEL_BUTTON \
    u"<!-- Leaves with 2. --><me:SimpleButton Command=\"[Cancel]\" Margins=\"0, 0, 0, 0\"/>"

// The built-in diagnostics page (4,530 characters).
const WCHAR kGPNVDiagnosticsMcml[] =
    MCML_PAGE(MCML_DIAGNOSTICS_TITLE, MCML_DIAGNOSTICS_SUBTITLE, MCML_FINISH_BUTTON);

// The built-in diagnostics-ready page: the diagnostics page with a Cancel button before
// Finish (4,611 characters).
const WCHAR kGPNVDiagnosticsReadyMcml[] = MCML_PAGE(
    MCML_DIAGNOSTICS_TITLE, MCML_DIAGNOSTICS_SUBTITLE, MCML_CANCEL_BUTTON MCML_FINISH_BUTTON);

// The MCML test page shown at live TV (4,528 characters).
const WCHAR kGPNVTestPageMcml[] =
    MCML_PAGE(u"Welcome to VurEv for PBDA-KS Testpage at Live TV!!",
              u"You will go back to the Tv channel(no close MMI)", MCML_FINISH_BUTTON);

// The lengths the media center is told (string sizes) follow from these.
static_assert(sizeof(kGPNVSourceTypesValue) / sizeof(WCHAR) == 297 + 1, "source types");
// sizeof counts the terminating NUL, hence the + 1 in every check; editing a page's text stops the
// build here until its count, and the count in the comment beside its array, agree with it again.
static_assert(sizeof(kGPNVTestPageHtml) / sizeof(WCHAR) == 176 + 1, "HTML test page");
// The more-information page is the longest of the short pages; like the test page it is plain
// HTML, not built from the MCML template.
static_assert(sizeof(kGPNVMoreInfoHtml) / sizeof(WCHAR) == 372 + 1, "HTML more-information page");
// The setup page is a short redirect rather than the template, so its count does not follow from
// the 4,370 template characters.
static_assert(sizeof(kGPNVSetupRedirectMcml) / sizeof(WCHAR) == 240 + 1, "setup page");
// 4,370 template characters, 100 of text and 60 for the Finish button.
static_assert(sizeof(kGPNVDiagnosticsMcml) / sizeof(WCHAR) == 4530 + 1, "diagnostics page");
// The diagnostics count plus the 81-character Cancel button: 4,530 + 81 = 4,611.
static_assert(sizeof(kGPNVDiagnosticsReadyMcml) / sizeof(WCHAR) == 4611 + 1,
              "diagnostics-ready page");
// 4,370 template characters, 98 of text and 60 for Finish.
static_assert(sizeof(kGPNVTestPageMcml) / sizeof(WCHAR) == 4528 + 1, "MCML test page");
