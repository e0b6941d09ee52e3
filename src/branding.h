#ifndef BRANDING_H
#define BRANDING_H

// Built-in values of the company behind the client.
namespace Branding {

constexpr const char OrganisationName[] = "OV";
constexpr const char OrganisationDomain[] = "orvelle.ru";

// Rich text shown under the logo of the main window and of the sign-in dialog;
// each class passes it through its own tr().
constexpr const char Description[] =
    "Сервис позволяет подключатся к приложениям на сервере компании Orvelle "
    "через интернет без необходимости установки на ваш компьютер."
    "<br />+7 (495) 120-45-67"
    "<br /><a href=\"https://www.orvelle.ru/\">www.orvelle.ru</a>";

} // namespace Branding

#endif // BRANDING_H
