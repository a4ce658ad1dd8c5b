// The built-in English texts, by name.
#include "database/Texts.h"

#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace {

// Every paragraph of the instructions is filled from the same values, so that a language may
// move a number from one paragraph to another.
#define INSTRUCTION_VALUES                                                                         \
  "StartYear,EndYear,InitialAmount,Units,Goal,GoalLower,GoalUpper,TotalEmissions,"                 \
  "FossilEmissions,LandUseEmissions,DecisionYears,AbsorptionPercent,PreIndustrialLevel,"           \
  "PenaltyMillions,BaseMoney"

// Every question may use the values of the run it follows.
#define QUESTION_VALUES "AbsorptionPercent,Goal,GoalLower,GoalUpper"

// The English stands as the program has always shown it, byte for byte: the researchers compare
// their records and screenshots with it, double blanks and spellings included.
const TextEntry entries[] = {
    // The splash screen.
    {"frmSplash.lblCompanyProduct", "Dynamic Decision Making Laboratory", ""},
    {"frmSplash.lblProductName", "Ventora", ""},
    {"frmSplash.lblPlatform", "Windows XP/Vista", ""},
    {"frmSplash.lblVersion", "Version 1.0", ""},
    {"frmSplash.lblAuthor", "Written by the Ventora development team", ""},
    {"frmSplash.lblWarning",
     "For research use only. This program is a laboratory decision task; its numbers are no "
     "climate forecast.",
     ""},

    // The login.
    {"frmLogin.Caption", "Welcome", ""},
    {"frmLogin.lblLogin", "Login: ", ""},
    {"frmLogin.lblVersion", "Version:", ""},
    {"frmLogin.cmdStart", "Start", ""},
    {"frmLogin.cmdQuit", "Quit", ""},
    {"frmLogin.lblNoVersions",
     "The database holds no experiment versions. Please call the experimenter.", ""},
    {"frmLogin.msgChooseVersion", "Please choose a version from the list.", ""},
    {"frmLogin.msgNoSuchVersion",
     "There is no version \"{Version}\". Please choose a version from the list.", "Version"},
    {"frmLogin.msgPipeline",
     "Value of inFlowTPAfter or outFlowTPAfter is 1 and your initial Back or Forward orders are "
     "not set to 0",
     ""},
    {"frmLogin.msgLoginInUse",
     "The login {Login} is being played right now {Where}.\r\nPlease check the login, or call "
     "the experimenter.",
     "Login,Where"},
    {"frmLogin.msgLoginInUse.AtSeat", "at {Seat}", "Seat"},
    {"frmLogin.msgLoginInUse.AnotherSeat", "at another seat", ""},
    {"frmLogin.msgLoginUnchecked",
     "The login {Login} cannot be checked: {Reason}\r\nPlease try again, or call the "
     "experimenter.",
     "Login,Reason"},
    {"frmLogin.msgLoginInUse.Caption", "Login {Login} in use", "Login"},
    {"frmLogin.msgContinue", "Continue with Trial #{Trial}", "Trial"},
    {"frmLogin.msgContinue.Caption", "Login {Login} already used", "Login"},

    // The participant's details.
    {"frmNewSubject.Caption", "Subject Info: {Login}", "Login"},
    {"frmNewSubject.tagAge", "Age:", ""},
    {"frmNewSubject.fraGender", "Gender", ""},
    {"frmNewSubject.Gender.1", "Female", ""},
    {"frmNewSubject.Gender.2", "Male", ""},
    {"frmNewSubject.cboMajor", "Major", ""},
    {"frmNewSubject.cboMajor.1", "Architecture", ""},
    {"frmNewSubject.cboMajor.2", "Art", ""},
    {"frmNewSubject.cboMajor.3", "Biological Sciences", ""},
    {"frmNewSubject.cboMajor.4", "Business", ""},
    {"frmNewSubject.cboMajor.5", "Chemical Engineering", ""},
    {"frmNewSubject.cboMajor.6", "Chemistry", ""},
    {"frmNewSubject.cboMajor.7", "Civil & Environmental Engineering", ""},
    {"frmNewSubject.cboMajor.8", "Computer Science", ""},
    {"frmNewSubject.cboMajor.9", "Design", ""},
    {"frmNewSubject.cboMajor.10", "Drama", ""},
    {"frmNewSubject.cboMajor.11", "Economics", ""},
    {"frmNewSubject.cboMajor.12", "Electrical & Computer Engineering", ""},
    {"frmNewSubject.cboMajor.13", "Engineering & Public Policy", ""},
    {"frmNewSubject.cboMajor.14", "English", ""},
    {"frmNewSubject.cboMajor.15", "History", ""},
    {"frmNewSubject.cboMajor.16", "Industrial Management", ""},
    {"frmNewSubject.cboMajor.17", "Materials Science & Engineering", ""},
    {"frmNewSubject.cboMajor.18", "Mathematical Sciences", ""},
    {"frmNewSubject.cboMajor.19", "Mechanical Engineering", ""},
    {"frmNewSubject.cboMajor.20", "Music", ""},
    {"frmNewSubject.cboMajor.21", "Modern Languages", ""},
    {"frmNewSubject.cboMajor.22", "Philosophy", ""},
    {"frmNewSubject.cboMajor.23", "Physics", ""},
    {"frmNewSubject.cboMajor.24", "Psychology", ""},
    {"frmNewSubject.cboMajor.25", "Social & Decision Sciences", ""},
    {"frmNewSubject.cboMajor.26", "Statistics", ""},
    {"frmNewSubject.cboMajor.27", "Other", ""},
    {"frmNewSubject.cboEducation", "Highest level of education", ""},
    {"frmNewSubject.cboEducation.1", "High School", ""},
    {"frmNewSubject.cboEducation.2", "Bachelors", ""},
    {"frmNewSubject.cboEducation.3", "Masters", ""},
    {"frmNewSubject.cboEducation.4", "Ph.D.", ""},
    {"frmNewSubject.cboEducation.5", "Other", ""},
    {"frmNewSubject.cboRace", "Race or ethnicity", ""},
    {"frmNewSubject.cboRace.1", "Asian or Pacific Islander", ""},
    {"frmNewSubject.cboRace.2", "African American", ""},
    {"frmNewSubject.cboRace.3", "Hispanic", ""},
    {"frmNewSubject.cboRace.4", "Native American or Alaskan Native", ""},
    {"frmNewSubject.cboRace.5", "Caucasian", ""},
    {"frmNewSubject.cboRace.6", "Other", ""},
    {"frmNewSubject.lblOrigin", "Country of Origin:", ""},
    {"frmNewSubject.lblParty",
     "What US political party more closely represents your political affiliation?", ""},
    {"frmNewSubject.cboParty", "US political party", ""},
    {"frmNewSubject.cboParty.1", "Republican", ""},
    {"frmNewSubject.cboParty.2", "Democrat", ""},
    {"frmNewSubject.cboParty.3", "Independent", ""},
    {"frmNewSubject.cboParty.4", "Other", ""},
    {"frmNewSubject.cboNews", "Source of news on climate change", ""},
    {"frmNewSubject.cboNews.1", "TV", ""},
    {"frmNewSubject.cboNews.2", "Movie", ""},
    {"frmNewSubject.cboNews.3", "Website", ""},
    {"frmNewSubject.cboNews.4", "Newspaper", ""},
    {"frmNewSubject.cboNews.5", "Magazine Article", ""},
    {"frmNewSubject.cboNews.6", "Book", ""},
    {"frmNewSubject.cboNews.7", "Other", ""},
    {"frmNewSubject.btnBegin", "Begin", ""},
    {"frmNewSubject.btnCancel", "Cancel", ""},

    // The instructions.
    {"frmInstructions.Caption", "Instructions", ""},
    {"frmInstructions.lblHeading", "Climate Change", ""},
    {"frmInstructions.lblPara1",
     R"~(In this game you play the role of the President of the United States in the year 2000.  Your advisory board on climate change has explained:)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara2",
     R"~("Burning of the hydrocarbon fossil fuels such as oil, gas, and coal, coupled with human actions of land use and deforestation leads to emissions of carbon dioxide and to increasing concentrations of carbon dioxide in the atmosphere.")~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara3",
     R"~(The members of the advisory board including those from the World Meteorological Organization's Intergovernmental Panel on Climate Change (IPCC) think that a higher carbon dioxide concentration in the atmosphere over a period of time will lead to increasing temperatures, increasing sea levels and to adverse climate change.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara4",
     R"~(The members of the IPCC explain that the consequences for the general population will be tremendous in the near future: there will be severe storms, extreme rise in water levels leading to land flooding, total extinction of certain species, millions of human lives lost, and billions of dollars expended. The main way of addressing the problem of global warming is by cutting down on use of fossil fuel and land use emissions of carbon dioxide. However, as the President, you know it is important not to impose too many limits on technological progress and innovations, agricultural productivity, electricity generation and transportation. If too many limits are imposed and if carbon dioxide fossil fuel and land use emissions are reduced to lower levels too fast, this could lead to extreme lifestyle changes such as lack of electricity in our homes, inability to drive to work, and billions of dollars of public money spent.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara5",
     R"~(Together with the representatives of the research community, you reach the conclusion that it is important to balance these tradeoffs.  The challenge for you is to decide how to control the carbon dioxide emissions so that the carbon dioxide concentration in the atmosphere stabilizes to a favorable goal level with the least costs.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara6",
     R"~(Members of the research committee from Brackenridge have created a simulator (shown on next page) that will help you practice your decisions and observe the consequences of your decisions before you announce your new policies.  This simulator was developed according the data and guidelines given in IPCC Climate Change reports of 1998, 1999 and 2000, which represent the most current scientific information. )~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblFooter1", "Click > to move to the next instructions screen", ""},
    {"frmInstructions.lblPara7",
     R"~(In this simulator, the level of carbon dioxide in the atmosphere is represented as an accumulation in a tank. The level of carbon dioxide in year 2000 is {InitialAmount} {Units} shown circled in red in the figure above. )~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara8",
     R"~(You start in the year {StartYear} (shown circled in blue in figure above), and through this simulation you will have a chance to foresee how your decisions will influence the level of carbon dioxide in the atmosphere, and thus, human life on Earth until the year {EndYear}.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblFooter2",
     "Click < to go back or > to move to the next instructions screen", ""},
    {"frmInstructions.lblPara9",
     R"~(The goal of atmospheric carbon dioxide concentration is within {GoalLower} {Units} and {GoalUpper} {Units}. Your goal is to stabilize the level of carbon dioxide in this range as quickly as possible or in the least number of years. {Goal} {Units} which is the middle value in the range of stabilization values is displayed as a green line marked as Goal in the figure below. The value of goal, upper and lower bound values can also be read from the information display circled in red oval.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara10",
     R"~(As also shown with a blue oval in the figure, in the year {StartYear}, the total carbon dioxide emissions are {TotalEmissions} {Units}/year, out of which {FossilEmissions} {Units}/year come from fossil fuels (oil, gas, coal) emissions and {LandUseEmissions} {Units}/year come from deforestation and land use emissions.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara11",
     R"~(To help you in the task, you are only allowed to make fossil fuel emission and land use and deforestation emission decisions between the values marked as "From" and "To" . These ranges are automatically calculated and appear in yellow text boxes next to each emission type where range totals are also marked in yellow (see the region circled in red in figure below).)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara12",
     R"~(To meet the goal of stabilizing carbon dioxide you can choose different values of fossil fuel emissions and deforestation emissions within their respective ranges and click the Make Emission Decision button circled in blue in the figure above. The value you choose for fossil fuel and land use emissions work for a period of {DecisionYears} years after clicking the Make Emission Decision button during which you cannot take any action and the system moves autonomously.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara13",
     R"~(Just after you enter the number of units in the emission text boxes labeled Enter fossil fuel and industrial process emissions (GtC/year) and Enter deforestation and land use process emissions (GtC/year) and hit Make Emissions Decision, the absorption of carbon dioxide due to dissolution in oceans and photosynthesis start taking place. These absorptions are not within your control but are calculated as {AbsorptionPercent}%/year of the difference in amount of carbon dioxide in the tank and its preindustrial level of {PreIndustrialLevel} GtC in 1970. The calculation of absorption of carbon  dioxide is shown circled in red in the figure below.)~", INSTRUCTION_VALUES},
    {"frmInstructions.lblPara14",
     R"~(After you make your emissions decision the Absorptions black box will indicate the number of GtC of carbon dioxide absorbed each year. Next, the Emissions black box will show you the sum of fossil fuel emissions and land use emissions quantities you entered and the system  will then move autonomously for {DecisionYears} years. These are shown circled in yellow. At the end of {DecisionYears} years, you will be able to visually and numerically see the carbon dioxide level in the tank by looking at CO2 Concentration (GtC) label (circled in black) in the information panel.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara15",
     R"~(Three graphs shown circled in red running from left to right at the bottom of simulator will plot the trajectories of carbon dioxide concentration, its total emissions and its total absorptions year by year over all years (till the end). If necessary you are free to use a screen calculator for making emission calculations in this task. The calculator can be brought up by clicking the "Require Calculator?" button (circled in black in figure).)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblHeading2", "Compensation for your effort", ""},
    {"frmInstructions.lblPara16",
     R"~(The goal for you is to maintain the carbon dioxide levels at the range between {GoalLower} GtC and {GoalUpper} GtC. The consequence of overshooting or undershooting this range is a penalty of ${PenaltyMillions} million per year times the difference between goal and the amount of carbon dioxide in the tank. This penalty is incurred cumulatively every year you fail to keep the carbon dioxide within this range between {GoalLower} GtC and {GoalUpper} GtC. There is no penalty for the years that you keep the carbon dioxide level within the range. Also penalty is lesser, the closer you are to the goal range. The cost penalty is shown circled in red in figure below where current cost is current year's penalty and total cost is the total accumulated penalty in billion dollars. You will get a base pay of ${BaseMoney} in this task. In addition to the base pay,  the performance bonus you earn would be calculated directly based on the total cost incurred in the end. The lesser the total cost, the more would be the bonus you'll earn in this task.)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara17",
     R"~(Click continue to see a 50 years scenario which shows that if you don't act to balance the effect of emissions on the carbon dioxide level in the atmosphere and keep emitting carbon dioxide at the current rate (year 2000) for the next 50 years, the concentration becomes more than 1000 GtC. This is 10% more than the goal of 938 GtC. This happens because the emissions are kept constant, absorptions are low and thus the concentration of carbon dioxide keeps increasing to higher values. This high amount of atmospheric carbon dioxide in year 2050 will lead to catastrophic consequences with atmospheric temperature rising to more than 2.5 degees Centigrade above the current levels. As per IPCC, the consequences of this event will be:)~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPara18",
     R"~("Rapid decay of the Greenland ice sheet within 1-2 meters sea level rise, net global economic losses, people at risk of hunger and death, global food price increase, drop in  crop yields in regions affected by severe drought conditions, more than 3 billion people at risk of water shortage, 100 million more people at risk of coastal flooding, 300 million people at  risk of malaria and increased  exposure to dengue fever ...")~",
     INSTRUCTION_VALUES},
    {"frmInstructions.lblPage", "{Page} of {Pages}", "Page,Pages"},
    {"frmInstructions.cmdLeft", "<", ""},
    {"frmInstructions.cmdRight", ">", ""},
    {"frmInstructions.cmdContinue", "Continue", ""},
    {"frmInstructions.msgReady",
     "If you have any questions at this point in time please feel free to ask the instructor in "
     "the lab, if not, click the ok button to saving the world from global warming and climate "
     "change! ",
     ""},
    {"frmInstructions.msgReady.Caption", "Calderon", ""},

    // The simulator window.
    {"frmTarnwell.Caption", "Ondrava", ""},
    {"frmTarnwell.lblTimePeriod", "Year", ""},
    {"frmTarnwell.lblOf", "of", ""},
    {"frmTarnwell.lblCurrTimePeriod.ToolTip", "Current Year", ""},
    {"frmTarnwell.lblTotTimePeriod.ToolTip", "Final Year", ""},
    {"frmTarnwell.lblCurrBonus", "Current Costs:", ""},
    {"frmTarnwell.lblDollar(0)", "$", ""},
    {"frmTarnwell.lblDollar(2)", "B", ""},
    {"frmTarnwell.lblCurrBonusVal.ToolTip", "Bonus in current year", ""},
    {"frmTarnwell.lblAccuBonus", "Total Costs:", ""},
    {"frmTarnwell.lblDollar(1)", "$", ""},
    {"frmTarnwell.lblDollar(3)", "B", ""},
    {"frmTarnwell.lblAccuBonusVal.ToolTip", "Total accumulated bonus", ""},
    {"frmTarnwell.lblAmountStatus", "CO2 Concentration ({Units}):", "Units"},
    {"frmTarnwell.lblAmountStatus.ToolTip", "Current concentration of carbon dioxide", ""},
    {"frmTarnwell.lblFossEmm", "Fossil Fuel Emissions ({Units}/Year):", "Units"},
    {"frmTarnwell.lblLandUseEmm", "Deforestation Emissions ({Units}/Year):", "Units"},
    {"frmTarnwell.lblInFlowStatus", "Total Emissions ({Units}/Year):", "Units"},
    {"frmTarnwell.EmissionsToolTip", "Total emissions of carbon dioxide", ""},
    {"frmTarnwell.lblGoalStatus", "Goal({Units}):", "Units"},
    {"frmTarnwell.lblUpperBoundGoal", "Goal upper bound({Units}):", "Units"},
    {"frmTarnwell.lblLowerBoundGoal", "Goal lower bound({Units}):", "Units"},
    {"frmTarnwell.GoalToolTip",
     "Goal concentration of carbon dioxide. You can get bonus if you control the concentration "
     "between 923 GtC and 953 GtC.",
     "Goal,GoalLower,GoalUpper"},
    {"frmTarnwell.lblBackOrder", "Back Order (Gallons):", ""},
    {"frmTarnwell.lblForwardOrder", "Dch Order (Gallons):", ""},
    {"frmTarnwell.lblInFlowStatusEnv", "Env InFlow({Units}/Year):", "Units"},
    {"frmTarnwell.lblOutFlowStatusEnv", "Absorptions ({Units}/Year):", "Units"},
    {"frmTarnwell.lblOutFlowStatusEnv.ToolTip", "Absorptions of carbon dioxide", ""},
    {"frmTarnwell.lblOutFlowStatus", "UserOutFlow({Units}/Year):", "Units"},
    {"frmTarnwell.lblPreIndustrial", "PreIndustrial CO2 Concentration ({Units}):", "Units"},
    {"frmTarnwell.lblPreIndustrial.ToolTip",
     "The preindustrial 1970 concentration of carbon dioxide. Absorptions = {AbsorptionPercent}% "
     "x (CO2 Concentration - PreIndustrial CO2 Concentration)",
     "AbsorptionPercent"},
    {"frmTarnwell.lblEmmSug", "Required Values for CO2  Emissions", ""},
    {"frmTarnwell.lblFromEmm", "From", ""},
    {"frmTarnwell.lblEmmTo", "To", ""},
    {"frmTarnwell.lblInFlow(1)", "Fossil fuel emissions ({Units}/Year):", "Units"},
    {"frmTarnwell.lblInFlow(0)", "Deforestation emissions ({Units}/Year):", "Units"},
    {"frmTarnwell.lblTotals(0)", "Total emissions: ({Units}/Year):", "Units"},
    {"frmTarnwell.txtTotEmmVal.ToolTip", "Total emissions", ""},
    {"frmTarnwell.txtEmmFossFromVal.ToolTip", "-14% of current year's emissions", ""},
    {"frmTarnwell.txtEmmFossToVal.ToolTip", "+22% of current year emissions", ""},
    {"frmTarnwell.txtEmmDeforFromVal.ToolTip", "+55% of current year's emissions", ""},
    {"frmTarnwell.txtEmmDeforToVal.ToolTip", "-51% of current year's emissions", ""},
    {"frmTarnwell.txtEmmTotalFromVal.ToolTip", "Total \"from\" emissions", ""},
    {"frmTarnwell.txtEmmTotalToVal.ToolTip", "Total \"to\" emissions", ""},
    {"frmTarnwell.cmdNextTrial", "Make Emission Decision", ""},
    {"frmTarnwell.cmdNextTrial.ToolTip", "Click to make an emissions decision", ""},
    {"frmTarnwell.cmdCalc", "Require Calculator?", ""},
    {"frmTarnwell.cmdCalc.ToolTip", "Click to use calculator", ""},
    {"frmTarnwell.lblOutflow", "Enter the Outflow({Units}/Year):", "Units"},
    {"frmTarnwell.lblGoal", "Goal", ""},
    {"frmTarnwell.lblUser(0)", "Emissions", ""},
    {"frmTarnwell.lblUser(1)", "User Outflow", ""},
    {"frmTarnwell.lblUser(2)", "User Outflow", ""},
    {"frmTarnwell.lblUser(3)", "Emissions", ""},
    {"frmTarnwell.lblEnvironment(0)", "Environment Inflow", ""},
    {"frmTarnwell.lblEnvironment(1)", "Absorptions", ""},
    {"frmTarnwell.lblEnvironment(2)", "Absorptions", ""},
    {"frmTarnwell.lblEnvironment(3)", "Environment Inflow", ""},
    {"frmTarnwell.lblStore", "CO2 in Atmosphere", ""},
    {"frmTarnwell.lblUsrInCon.ToolTip", "Current carbon dioxide emissions", ""},
    {"frmTarnwell.lblEnvOutCon.ToolTip", "Current carbon dioxide absorptions", ""},
    {"frmTarnwell.lblAbsorptionDisplay",
     "Absorptions ({Units}/Year): = {AbsorptionPercent}% x ({Concentration} - "
     "{PreIndustrialLevel})",
     "Units,AbsorptionPercent,Concentration,PreIndustrialLevel"},
    // The black blocks of the unit view, the participant's and the environment's.
    {"frmTarnwell.UserBlock", "USER: {Amount}", "Amount"},
    {"frmTarnwell.EnvironmentBlock", "ENV: {Amount}", "Amount"},
    {"frmTarnwell.lblAmtBorder(0)", "CO2 Concentration", ""},
    {"frmTarnwell.lblMonitorY(0)", "Concentration (TonC)", ""},
    {"frmTarnwell.lblAmtBorder(1)", "CO2 Total Emissions", ""},
    {"frmTarnwell.lblMonitorY(1)", "Emissions (TonC/Year)", ""},
    {"frmTarnwell.lblAmtBorder(2)", "CO2 Absorptions", ""},
    {"frmTarnwell.lblMonitorY(2)", "Absorptions (TonC/Year)", ""},
    {"frmTarnwell.lblMonitorX", "Years", ""},
    {"frmTarnwell.msgOutOfRange", "Enter emissions within the range of values specified", ""},
    {"frmTarnwell.msgOutOfRange.Caption", "Calderon", ""},
    {"frmTarnwell.msgStopped", "Version \"{Version}\": {Message}", "Version,Message"},
    {"frmTarnwell.msgStopped.Caption", "Ondrava", ""},

    // Leaving early: the confirmation and the experimenter's authentication.
    {"frmPasswordAuth.msgConfirmExit", "Are you sure you want to exit?", ""},
    {"frmPasswordAuth.msgConfirmExit.Caption", "Exit Application", ""},
    {"frmPasswordAuth.Caption", "Authentication", ""},
    {"frmPasswordAuth.Label1", "Username", ""},
    {"frmPasswordAuth.Label2", "Password", ""},
    {"frmPasswordAuth.Command1", "Exit Application", ""},
    {"frmPasswordAuth.Command2", "Cancel", ""},
    {"frmPasswordAuth.msgNoUsername", "Please enter Username", ""},
    {"frmPasswordAuth.msgNoPassword", "Please enter Password", ""},
    {"frmPasswordAuth.msgIncorrect", "Username or Password is incorrect. Please try again", ""},
    {"frmPasswordAuth.msgIncorrect.Caption", "Password Incorrect", ""},

    // The questionnaire.
    {"Tasks1.Caption", "Department Store Task Questionnaire", ""},
    {"Tasks1.QuestionHeading", "Question {Number}", "Number"},
    {"Tasks1.Question.1",
     "Were you surprised by the development of the simulator? In case you were surprised, what "
     "surprised you?",
     QUESTION_VALUES},
    {"Tasks1.Question.2",
     "If you were to do the experiment over again, would you change your decisions on emissions? "
     "If yes, how would you change it?",
     QUESTION_VALUES},
    {"Tasks1.Question.3",
     "How large must yearly emissions be for the amount of carbon dioxide in the atmosphere to "
     "stay constant 938 GtC? (Recall that the absorption by plants and oceans were "
     "{AbsorptionPercent}% of the amount in the atmosphere each year). You can use a screen "
     "calculator for calculating the emissions.",
     QUESTION_VALUES},
    {"Tasks1.cmdCalc", "Require Calculator?", ""},
    {"Tasks1.cmdCalc.ToolTip", "Click to use calculator", ""},
    {"Tasks1.Command1", "Submit", ""},
    {"Tasks1.msgAnswer", "Please answer Question {Number}", "Number"},
    {"Tasks1.msgAnswer.Caption", "Questionnaire", ""},

    // The end.
    {"modSetup.msgEarnings",
     "The game is over and you have earned {Amount} dollars. Thank you for your participation. "
     "Please call the experimenter for further instructions.",
     "Amount"},
    {"modSetup.msgEarnings.Caption", "Calderon", ""},

    // The browser page's own words around the forms: its notices, its last screens, the
    // buttons of its message boxes and its panels.
    {"Page.Connecting", "Connecting...", ""},
    {"Page.Reconnecting", "Connection lost; reconnecting...", ""},
    {"Page.Replaced", "This visit continues in another window.", ""},
    {"Page.Refused", "The visit could not start.", ""},
    {"Page.Ended", "This visit has ended.", ""},
    {"Page.Stopped",
     "This visit has stopped. Everything so far is kept: load this page again to go on where you "
     "left off.",
     ""},
    {"Page.Thanks", "Thank you. You may close this window.", ""},
    {"Page.Completion", "Return to the study site", ""},
    {"Page.ShowList", "Show the list", ""},
    {"Page.Yes", "Yes", ""},
    {"Page.No", "No", ""},
    {"Page.OK", "OK", ""},
    {"Page.Close", "Close", ""},
    {"Page.Demonstration", "Demonstration", ""},
    {"Page.CloseDemonstration", "Close the demonstration", ""},
    {"Page.Calculator", "Calculator", ""},
    {"Page.CloseCalculator", "Close the calculator", ""},
};

#undef INSTRUCTION_VALUES
#undef QUESTION_VALUES

// "frmNewSubject.cboMajor.12" -> ("frmNewSubject.cboMajor", 12); 0 when the name ends in no
// positive number.
std::pair<std::string, long> splitNumber(const std::string &name) {
  // Splits a numbered list name at its last dot. In "frmNewSubject.cboMajor.12" the last dot is at
  // index 22 and the size is 25, so two digits follow the dot. The number becomes 1 * 10 + 2 = 12,
  // and the result is ("frmNewSubject.cboMajor", 12). A name that is not numbered comes back
  // whole, with 0.
  const size_t dot = name.rfind('.');
  // Refuses a name with no dot, a name ending in its dot, and a name with more than five
  // characters after the dot. Allowing at most five digits keeps the number within 99999, so the
  // long cannot overflow. "Tasks1.Question.123456" has seven characters from its dot on and comes
  // back whole, with 0.
  if (dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 6)
    return {name, 0};
  // The number is built one digit at a time from the left. For ".27" it is 2, then 2 * 10 + 7 =
  // 27.
  long number = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    // Any other character after the last dot means the name is not numbered.
    // "frmTarnwell.lblUser(3)" and "frmLogin.msgLoginInUse.AtSeat" both come back whole, with 0.
    if (name[i] < '0' || name[i] > '9')
      return {name, 0};
    // name[i] - '0' gives the digit's value, because C++ guarantees that '0' to '9' are
    // consecutive.
    number = number * 10 + (name[i] - '0');
  }
  // A lone "0" and a leading zero are both refused, so ".0" and ".07" come back whole, with 0.
  // Only the spelling without padding, ".7", is split.
  if (number == 0 || name[dot + 1] == '0')
    return {name, 0};
  // The list's name keeps everything before the last dot, including its own dots.
  return {name.substr(0, dot), number};
}

// Maps each built-in name to its index in entries, so a lookup takes logarithmic time instead of
// walking the whole table.
const std::map<std::string, size_t> &entryIndex() {
  // The map is a function-local static: it is built on the first call and kept for the life of the
  // program. C++ runs that first initialisation once, even when several threads call at the same
  // time.
  static const std::map<std::string, size_t> index = [] {
    std::map<std::string, size_t> m;
    // If a name appeared twice in the table, emplace would keep the index of its first appearance.
    for (size_t i = 0; i < std::size(entries); ++i)
      m.emplace(entries[i].name, i);
    return m;
  }();
  // Returned by reference, so callers share the one map and never copy it.
  return index;
}

} // namespace

// Gives the whole table in its written order. ReadTextRows sorts rows by an entry's position in
// this span, which it takes by pointer difference from data().
std::span<const TextEntry> BuiltInTexts() {
  // The span refers to the static array itself, so it stays valid for the whole program and covers
  // std::size(entries) elements.
  return {entries, std::size(entries)};
}

// Finds the built-in entry for a name, or gives nullptr. An exact name is tried first. After that,
// a numbered name falls back to the first entry of its list, so a language may give a list more
// entries than the English has.
const TextEntry *FindTextEntry(const std::string &name) {
  const auto &index = entryIndex();
  // A name that is in the table is always returned as itself, even a numbered one such as
  // "Tasks1.Question.2".
  if (auto it = index.find(name); it != index.end())
    return &entries[it->second];
  // "frmNewSubject.cboMajor.30" is not in the table, so it splits into ("frmNewSubject.cboMajor",
  // 30) and finds "frmNewSubject.cboMajor.1". The entry returned carries the name ending in ".1",
  // not the name asked for. For that reason orderOf in TextRows takes the number from the name it
  // was asked about. "Tasks1.Question.4" likewise gives the first question, with that question's
  // values.
  auto [list, number] = splitNumber(name);
  // A list with no ".1" entry finds nothing. "frmLogin.cmdStart.2" splits into
  // ("frmLogin.cmdStart", 2), and since "frmLogin.cmdStart.1" is absent, the result is nullptr.
  if (number > 0)
    if (auto it = index.find(list + ".1"); it != index.end())
      return &entries[it->second];
  // Reached for names the program does not know. orderOf in TextRows sorts these after every known
  // name.
  return nullptr;
}
