// Prints serde_json's own answer for each case of record_cases.json.
use serde::Deserialize;
#[allow(non_camel_case_types, dead_code)]
#[derive(Deserialize, Debug)]
enum KeyType { HASH, RANGE }
#[allow(dead_code)]
#[derive(Deserialize, Debug)]
enum Color { Red, Green, Blue }
#[allow(dead_code)]
#[derive(Deserialize, Debug)]
struct Simple {
    #[serde(rename = "TableName")] table_name: String,
    #[serde(rename = "Limit")] limit: Option<u32>,
    #[serde(rename = "Flag")] flag: Option<bool>,
    #[serde(rename = "Names")] names: Option<Vec<String>>,
    #[serde(rename = "Size", default)] size: usize,
    #[serde(rename = "Kind", alias = "kind")] kind: Option<KeyType>,
    #[serde(rename = "Color")] color: Option<Color>,
    #[serde(rename = "Delta")] delta: Option<i64>,
    #[serde(rename = "Ratio")] ratio: Option<f64>,
}
fn main() {
    let text = std::fs::read_to_string(std::env::args().nth(1).unwrap()).unwrap();
    let mut cases: Vec<serde_json::Map<String, serde_json::Value>> = serde_json::from_str(&text).unwrap();
    for c in cases.iter_mut() {
        let input = c["input"].as_str().unwrap().to_string();
        let out = match c["record"].as_str().unwrap() {
            "Simple" => match serde_json::from_str::<Simple>(&input) { Ok(_) => "ok".to_string(), Err(e) => e.to_string() },
            _ => match serde_json::from_str::<serde_json::Value>(&input) { Ok(_) => "ok".to_string(), Err(e) => e.to_string() },
        };
        c.insert("expected".into(), serde_json::Value::String(out));
    }
    println!("{}", serde_json::to_string_pretty(&cases).unwrap());
}
