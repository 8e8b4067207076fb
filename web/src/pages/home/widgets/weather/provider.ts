// The data provider behind the product's weather service, as the card credits it. Its condition
// codes (1000 clear, 1003 partly cloudy, 1063 and up precipitation…) are the ones the card reads.
export const WEATHER_PROVIDER = "WeatherAPI.com";
export const WEATHER_ATTRIBUTION_URL = "https://www.weatherapi.com/";
export const WEATHER_TOOLTIP = `Data from ${WEATHER_PROVIDER} · Approximate location from your network`;
