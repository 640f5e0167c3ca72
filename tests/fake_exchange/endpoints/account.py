"""The exchange's account interface (/exchange/account/rest/v1.0/): funds,
details and currency rates of the logged-in customer. Every call needs a valid
application key and a live session (exchange_accounts.authorise); bodies are
JSON, replies JSON in the exchange's shapes."""

from endpoints import exchange_accounts as accounts

PREFIX = "/exchange/account/rest/v1.0/"

# Rates from GBP, as listCurrencyRates gives them.
RATES = [
    {"currencyCode": "AUD", "rate": 1.9372},
    {"currencyCode": "EUR", "rate": 1.165},
    {"currencyCode": "USD", "rate": 1.2703},
    {"currencyCode": "SEK", "rate": 13.2811},
]


def _routes(name):
    return accounts.rest_operation(PREFIX, name)


@_routes("getAccountFunds")
def get_account_funds(request):
    account, body, refusal = accounts.rest_call(request, "account")
    if refusal:
        return refusal
    if body.get("wallet", "UK") != "UK":
        return accounts.api_error("account", "INVALID_INPUT_DATA")
    return accounts.reply(request, {
        "availableToBetBalance": account["balance"], "exposure": account["exposure"],
        "retainedCommission": 0.0, "exposureLimit": -10000.0, "discountRate": 0.0,
        "pointsBalance": account["points"], "wallet": "UK",
    })


@_routes("getAccountDetails")
def get_account_details(request):
    account, _, refusal = accounts.rest_call(request, "account")
    if refusal:
        return refusal
    return accounts.reply(request, {
        "currencyCode": account["currency"], "firstName": account["first"], "lastName": account["last"],
        "localeCode": account["locale"], "region": "GBR", "timezone": "GMT", "discountRate": 0.0,
        "pointsBalance": account["points"], "countryCode": "GB",
    })


@_routes("listCurrencyRates")
def list_currency_rates(request):
    _, body, refusal = accounts.rest_call(request, "account")
    if refusal:
        return refusal
    # The exchange gives rates from GBP only.
    if body.get("fromCurrency", "GBP") != "GBP":
        return accounts.api_error("account", "INVALID_INPUT_DATA")
    return accounts.reply(request, RATES)
