#pragma once

class AuthenticationRepository;
class SignUpController;

// What the sign-in screens' models reach of the App, answered by the accounts wiring from the
// registered services.
namespace account_screen_services {

// The registered authentication repository; nullptr before start-up registered it.
AuthenticationRepository *repository();
// The registered e-mail form shared by the sign-in and sign-up screens, created and registered
// when none is.
SignUpController *signUpForm();

}  // namespace account_screen_services
